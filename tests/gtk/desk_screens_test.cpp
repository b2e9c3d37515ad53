// The desk page in the whole program: reached from the start page's desk link while the portal
// cannot be reached, in the window `main`, with the real desk commands and a real keyring.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "program_run.h"

namespace tavrin::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

const std::string kDeskPage =
    "tavrin-app://localhost/desk/index.html?portal=https%3A%2F%2Fhospital.tavrin.net&name=Tavrin"
    "%20Hospital";

// Done once no animation runs, so a screenshot shows the settled page.
constexpr char kSettled[] =
    "return document.getAnimations().filter((a) => a.playState === 'running').length;";

std::string shot(const std::string& name) {
  const fs::path folder = fs::path(TAVRIN_SOURCE_DIR) / "tests" / "gtk" / "shots";
  fs::create_directories(folder);
  return (folder / name).string();
}

// Opens the desk through the start page's desk link, with every connection refused.
void open_desk_from_start_page(ProgramRun& program) {
  const std::string card_up =
      "return !document.getElementById('card').hidden && document.body.dataset.state;";
  ASSERT_TRUE(program.eval_reaches("main", card_up, "\"unreachable\"")) << program.diagnostics();
  // A PC that was never registered shows no desk link.
  EXPECT_EQ(program.eval("main", "return document.getElementById('desk').hidden;"), "true");
  ASSERT_TRUE(program.eval(
      "main", "localStorage.setItem('tavrin-offline-desk', '1'); location.reload(); return 1;"));
  ASSERT_TRUE(program.eval_reaches(
      "main",
      "return !document.getElementById('card').hidden && !document.getElementById('desk').hidden;",
      "true", seconds(40)))
      << program.diagnostics();
  ASSERT_TRUE(program.eval("main", "document.getElementById('desk').click(); return 1;"));
  ASSERT_TRUE(program_eventually([&] { return program.loaded("main", kDeskPage); }))
      << program.diagnostics();
}

TEST(GtkDeskPage, AFreshPcOpensOnTheSetUpScreenAndRegisteringWaitsForAConnection) {
  RefusingProxy refusing;
  ProgramRun program(ProgramSetup{refusing.url(), "", {}, true, Keyring::unlocked});
  open_desk_from_start_page(program);

  // The store is made on the keychain key; with nothing registered the set-up screen shows, and
  // the bar says the desk works offline since its first check.
  const std::string screen =
      "return [document.title, document.querySelector('#desk h2 .two > span')?.textContent,"
      " document.querySelector('.bar').className,"
      " document.querySelector('.bar .two > span').textContent.slice(0, 22),"
      " document.querySelector('.protection .two > span')?.textContent.slice(0, 22)];";
  EXPECT_TRUE(program.eval_reaches(
      "main", screen,
      nlohmann::json({"Offline desk — Tavrin Hospital", "Set this PC up for offline work",
                      "bar offline", "Working offline since ", "Protection on this PC:"})
          .dump()))
      << program.eval("main", screen).value_or("?") << program.diagnostics();
  EXPECT_TRUE(program.eval_reaches("main", kSettled, "0"));
  EXPECT_TRUE(program.screenshot("main", shot("desk-setup-offline.png")));

  // Register with no connection only says so: nothing is kept for a hand-off.
  ASSERT_TRUE(program.eval("main",
                           "document.querySelector('#desk input').value = 'QRD-AB12-CD34-EF56';"
                           "document.querySelector('#desk .btn.primary').click(); return 1;"));
  EXPECT_TRUE(program.eval_reaches(
      "main", "return document.querySelector('#desk-notice .two > span')?.textContent ?? '';",
      "\"This needs a connection.\""));
  EXPECT_EQ(program.eval("main", "return (await import('/desk/lib/store.js')).loadPending();"),
            "null");
  EXPECT_GE(refusing.connections(), 1);
  EXPECT_TRUE(program.screenshot("main", shot("desk-setup-needs-connection.png")));
}

}  // namespace
}  // namespace tavrin::test
