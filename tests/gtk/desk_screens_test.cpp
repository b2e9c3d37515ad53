// The desk page in the whole program: reached from the start page's desk link while the portal
// cannot be reached, in the window `main`, with the real desk commands behind it.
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
  ASSERT_TRUE(eventually([&] { return program.loaded("main", kDeskPage); }))
      << program.diagnostics();
}

TEST(GtkDeskPage, WithoutAKeychainTheDeskStopsAndOffersOnlyTryAgain) {
  RefusingProxy refusing;
  ProgramRun program(ProgramSetup{refusing.url(), "", {}, true});
  open_desk_from_start_page(program);

  // No session bus in this run, so no keychain: the desk makes nothing and stops.
  EXPECT_TRUE(program.eval_reaches(
      "main", "return document.querySelector('.stop-code')?.textContent ?? '';",
      "\"NATIVE_FAILED\""))
      << program.diagnostics();
  EXPECT_EQ(program.eval("main",
                         "return [document.title, document.querySelector('#desk h1 .two > span')"
                         ".textContent, document.querySelector('.bar .two > span').textContent,"
                         " [...document.querySelectorAll('#desk button')].map((b) =>"
                         " b.querySelector('.two > span').textContent)];"),
            nlohmann::json({"Offline desk — Tavrin Hospital",
                            "This computer’s credential store did not answer",
                            "Checking the connection…", nlohmann::json::array({"Try again"})})
                .dump());
  EXPECT_TRUE(program.screenshot("main", shot("desk-stop-native-failed.png")));

  // Try again meets the same keychain and stays where it is.
  ASSERT_TRUE(program.eval("main", "document.querySelector('#desk button').click(); return 1;"));
  EXPECT_TRUE(program.eval_reaches(
      "main", "return document.querySelector('.stop-code')?.textContent ?? '';",
      "\"NATIVE_FAILED\""));
}

}  // namespace
}  // namespace tavrin::test
