// The whole program end to end: the real start-up and setup, the real GTK/WebKit shell and the
// real built-in pages, in a child process with a fresh HOME, against a local test portal
// under the network's host names.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "program_run.h"
#include "test_portal.h"

namespace tavrin::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// Where a test leaves a picture for a person to look at: the build tree's test folder.
std::string picture(const std::string& name) {
  const fs::path folder = fs::path(TAVRIN_BINARY_DIR) / "tests" / "pictures";
  std::error_code ec;
  fs::create_directories(folder, ec);
  return (folder / name).string();
}

const std::string kQuery =
    "portal=https%3A%2F%2Fhospital.tavrin.net&name=Tavrin+Hospital&path=%2F&mode=start";
const std::string kChoosePage = "tavrin-app://localhost/choose.html?" + kQuery;
const std::string kStartPage = "tavrin-app://localhost/index.html?" + kQuery;
const std::string kPortalPage = "https://hospital.tavrin.net/";
const std::string kDeskPage =
    "tavrin-app://localhost/desk/index.html?portal=https%3A%2F%2Fhospital.tavrin.net&name=Tavrin"
    "%20Hospital";
const std::string kOutside = "https://www.example.org/elsewhere?x=1";
const std::string kOutsideAfter = "https://www.example.org/after-pair";

// Done once no animation runs (the cards rise in), so a screenshot shows the settled page.
constexpr char kSettled[] =
    "return document.getAnimations().filter((a) => a.playState === 'running').length;";

// A portal page with a link out of the network, a pairing link and a second link out.
const std::string kPortalHtml = "<!doctype html><title>Ward round</title><a id=out href=\"" +
                                kOutside +
                                "\">out</a><a id=pair"
                                " href=\"tavrin-hub://pair?code=QRV-AB12-CD34-EF56\">pair</a>"
                                "<a id=after href=\"" +
                                kOutsideAfter + "\">after</a>";

void serve_portal(TestPortal& portal) {
  portal.server().serve("/", HttpResponse{200, {{"Content-Type", "text/html"}}, kPortalHtml});
  portal.server().serve(
      "/frame",
      HttpResponse{200, {{"Content-Type", "text/html"}}, "<!doctype html><title>frame</title>"});
  portal.server().serve("/manifest.webmanifest",
                        HttpResponse{200, {{"Content-Type", "application/manifest+json"}}, "{}"});
}

ProgramSetup wired_to(TestPortal& portal, bool network_chosen) {
  return ProgramSetup{portal.proxy().url(),
                      portal.server().certificate_file().string(),
                      {"hospital.tavrin.net", "doctor.tavrin.net", "store-a.tavrin.net"},
                      network_chosen};
}

std::vector<HttpRequest> manifest_checks(const HttpsServer& server) {
  std::vector<HttpRequest> out;
  for (const auto& r : server.requests())
    if (r.target.starts_with("/manifest.webmanifest")) out.push_back(r);
  return out;
}

TEST(GtkProgram, AFreshHomeOpensTheChoicePageInTheMainWindow) {
  TestPortal portal;
  serve_portal(portal);
  ProgramRun program(wired_to(portal, false));
  ASSERT_TRUE(program_eventually([&] { return program.loaded("main", kChoosePage); }))
      << program.diagnostics();

  const auto windows = program.windows();
  ASSERT_EQ(windows.size(), 1u) << windows.dump();
  const auto& main = windows[0];
  EXPECT_EQ(main["label"], "main");
  EXPECT_EQ(main["uri"], kChoosePage);
  EXPECT_EQ(main["title"], "Tavrin Hospital");
  // The asked size is the web view's; the menu bar comes on top of it.
  EXPECT_EQ(main["view_width"], 1440) << main.dump();
  EXPECT_EQ(main["view_height"], 900) << main.dump();
  EXPECT_GT(main["height"], 900) << main.dump();
  EXPECT_EQ(main["visible"], true);
  // WebKit may report the load finished just before the page's module has run.
  EXPECT_TRUE(program.eval_reaches("main",
                                   "return [document.title,"
                                   " document.getElementById('product').textContent,"
                                   " document.body.dataset.state];",
                                   "[\"Tavrin Hospital\",\"Tavrin Hospital\",\"choose\"]"));
  // Nothing is asked of the portal while the backend is being chosen.
  EXPECT_TRUE(portal.server().requests().empty());
  EXPECT_FALSE(fs::exists(program.choice_file()));

  EXPECT_TRUE(program.eval_reaches("main", kSettled, "0"));
  EXPECT_TRUE(program.screenshot("main", picture("program-choose.png")));
}

TEST(GtkProgram, TheNetworkChoiceIsStoredAndTheProgramRestartsOntoThePortal) {
  TestPortal portal;
  serve_portal(portal);
  ProgramRun program(wired_to(portal, false));
  ASSERT_TRUE(program_eventually([&] { return program.loaded("main", kChoosePage); }))
      << program.diagnostics();

  // Clicked just after the answer; the restart that the click starts may still cut it off.
  (void)program.eval(
      "main", "setTimeout(() => document.getElementById('choose-network').click()); return 1;",
      seconds(5));
  ASSERT_TRUE(program_eventually([&] { return fs::exists(program.choice_file()); }))
      << program.diagnostics();
  EXPECT_EQ(read_file(program.choice_file()), "{\"version\":1,\"backend\":\"network\"}\n");

  ASSERT_TRUE(
      program_eventually([&] { return program.loaded("main", kPortalPage, 2); }, seconds(45)))
      << program.diagnostics();
  EXPECT_EQ(program.boots(), 2) << program.diagnostics();
  // The first program left the choice page only by restarting.
  const auto all = program.events(1);
  const auto second_boot = std::find_if(
      all.begin() + 1, all.end(), [](const std::string& l) { return l.starts_with("boot "); });
  for (auto line = all.begin(); line != second_boot; ++line) {
    if (line->starts_with("load main ")) {
      EXPECT_NE(line->find(kChoosePage), std::string::npos) << *line;
    }
  }
  const auto restarted = program.events(2);
  EXPECT_NE(std::find(restarted.begin(), restarted.end(), "load main committed " + kStartPage),
            restarted.end())
      << program.diagnostics();

  // One reachability check, then the portal itself.
  const auto checks = manifest_checks(portal.server());
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].method, "HEAD");
  EXPECT_TRUE(std::regex_match(checks[0].target,
                               std::regex(R"(/manifest\.webmanifest\?desktop-check=\d+)")))
      << checks[0].target;
  const auto requests = portal.server().requests();
  EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](const HttpRequest& r) {
    return r.method == "GET" && r.target == "/";
  }));

  const auto main = program.window("main");
  ASSERT_TRUE(main);
  EXPECT_EQ((*main)["uri"], kPortalPage);
  // With the network backend the window keeps the product name, whatever the portal's title.
  EXPECT_EQ((*main)["title"], "Tavrin Hospital");
  EXPECT_EQ(program.eval("main", "return document.title;"), "\"Ward round\"");
}

TEST(GtkProgram, WithThePortalDownTheStartPageCountsDownAndTriesAgain) {
  // Every connection to the proxy is closed at once: no request gets an answer.
  RefusingProxy refusing;
  ProgramRun program(ProgramSetup{refusing.url(), "", {}, true});
  // The card as it is when the first countdown text appears, watched from inside the page.
  const std::string first_countdown =
      "const card = () => [document.body.dataset.state,"
      "  document.getElementById('title-en').textContent,"
      "  document.getElementById('status').textContent];"
      "for (const end = Date.now() + 8000; Date.now() < end;"
      "     await new Promise((done) => setTimeout(done, 10)))"
      "  if (card()[2].startsWith('Trying again')) break;"
      "return card();";
  const std::string first = "Trying again in 5 s · ৫ সেকেন্ড পরে আবার চেষ্টা";
  const std::string second = "Trying again in 10 s · ১০ সেকেন্ড পরে আবার চেষ্টা";
  const std::set<std::string> cards = {
      nlohmann::json({"unreachable", "Tavrin can’t be reached", first}).dump(),
      nlohmann::json({"offline", "You’re offline", first}).dump()};

  std::string shown;
  ASSERT_TRUE(program_eventually([&] {
    shown = program.eval("main", first_countdown).value_or("");
    return cards.count(shown) == 1;
  })) << shown
      << "\n"
      << program.diagnostics();
  const auto counted_from = std::chrono::steady_clock::now();
  const int tried = refusing.connections();
  EXPECT_GE(tried, 1);
  const auto main = program.window("main");
  ASSERT_TRUE(main);
  EXPECT_EQ((*main)["uri"], kStartPage);

  EXPECT_TRUE(program.eval_reaches("main", kSettled, "0"));
  EXPECT_TRUE(program.screenshot("main", picture("program-unreachable.png")));

  // The countdown's end checks again; the next wait is 10 s.
  ASSERT_TRUE(program_eventually([&] {
    shown =
        program.eval("main", "return document.getElementById('status').textContent;").value_or("");
    return shown == nlohmann::json(second).dump();
  })) << shown;
  EXPECT_GE(std::chrono::steady_clock::now() - counted_from, seconds(4));
  EXPECT_GT(refusing.connections(), tried);
}

// An own server that does not answer. The start page opens it without a check and stays where
// the load fails, so its own back-off goes on: each failed try gives the server card 12 s later
// with a 30 s wait, never a fresh start page in offline mode that counts from 5 s again. A reload
// by the person starts the page over.
TEST(GtkProgram, AnOwnServerThatIsDownKeepsTheStartPageAndItsBackOff) {
  RefusingProxy refusing;
  ProgramSetup setup{refusing.url(), "", {}, false};
  setup.choice =
      R"({"version": 1, "backend": "on_premises", "address": "https://his.clinic-7.example:8443"})";
  ProgramRun program(setup);
  const std::string own_start =
      "tavrin-app://localhost/index.html?portal=https%3A%2F%2Fhis.clinic-7.example%3A8443";
  const auto commits = [&] {
    std::vector<std::string> out;
    for (const auto& line : program.events())
      if (line.starts_with("load main committed ")) out.push_back(line.substr(20));
    return out;
  };
  ASSERT_TRUE(program_eventually([&] { return !commits().empty(); })) << program.diagnostics();
  ASSERT_TRUE(commits()[0].starts_with(own_start)) << commits()[0];
  ASSERT_NE(commits()[0].find("&mode=start&own=1"), std::string::npos) << commits()[0];

  // The card and the status line as they are when the next countdown starts, watched from
  // inside the page.
  const std::string next_card =
      "const card = () => [document.body.dataset.state,"
      "  document.getElementById('title-en').textContent,"
      "  document.getElementById('status').textContent];"
      "for (const end = Date.now() + 13000; Date.now() < end;"
      "     await new Promise((done) => setTimeout(done, 10)))"
      "  if (card()[2].startsWith('Trying again in')) break;"
      "return card();";
  const std::string server_card =
      nlohmann::json({"server", "Your organisation’s server can’t be reached",
                      "Trying again in 30 s · ৩০ সেকেন্ড পরে আবার চেষ্টা"})
          .dump();
  const auto next_card_is = [&](const std::string& want) {
    std::string shown;
    const bool reached = program_eventually(
        [&] {
          shown = program.eval("main", next_card, seconds(20)).value_or("");
          return shown == want;
        },
        seconds(45));
    EXPECT_TRUE(reached) << shown << "\n" << program.diagnostics();
    return reached;
  };

  // The first try: the portal load failed at once, the card came with the slow limit.
  ASSERT_TRUE(next_card_is(server_card));
  ASSERT_EQ(program.eval("main", "window.kept = 'first page'; return 1;"), "1");
  const int tried = refusing.connections();
  EXPECT_GE(tried, 1);

  // The second try (the page coming into view checks at once, keeping the count): opened
  // again, failed again, and the card once more after 12 s, on the same page.
  ASSERT_EQ(
      program.eval("main", "document.dispatchEvent(new Event('visibilitychange')); return 1;"),
      "1");
  EXPECT_TRUE(program.eval_reaches("main", "return document.getElementById('status').textContent;",
                                   nlohmann::json("Trying again… · আবার চেষ্টা করা হচ্ছে…").dump()));
  ASSERT_TRUE(next_card_is(server_card));
  EXPECT_GT(refusing.connections(), tried);
  EXPECT_EQ(program.eval("main", "return window.kept;"), "\"first page\"");
  EXPECT_EQ(commits().size(), 1u) << program.diagnostics();

  // Reload by the person: the start page from its first step.
  ASSERT_TRUE(program.menu("reload"));
  ASSERT_TRUE(program_eventually([&] { return commits().size() == 2; })) << program.diagnostics();
  EXPECT_EQ(commits()[1], commits()[0]);
  EXPECT_TRUE(program.eval_reaches("main",
                                   "return [window.kept ?? null, document.body.dataset.state,"
                                   " document.getElementById('card').hidden];",
                                   "[null,\"opening\",true]"));
}

TEST(GtkProgram, TheGuardHoldsThePortalPageOnRealNavigations) {
  TestPortal portal;
  serve_portal(portal);
  ProgramRun program(wired_to(portal, true));
  ASSERT_TRUE(program_eventually([&] { return program.loaded("main", kPortalPage); }))
      << program.diagnostics();
  const std::string where = "return [location.href, window.mark];";
  const std::string stayed = nlohmann::json({kPortalPage, "kept"}).dump();
  ASSERT_EQ(program.eval("main", "window.mark = 'kept'; return 1;"), "1");

  // Another origin: refused in the window, handed to the system's opener.
  ASSERT_EQ(program.eval("main", "document.getElementById('out').click(); return 1;"), "1");
  ASSERT_TRUE(program_eventually([&] { return !program.opened().empty(); }))
      << program.diagnostics();
  EXPECT_EQ(program.opened(), std::vector<std::string>{kOutside});
  EXPECT_EQ(program.eval("main", where), stayed);

  // about:blank loads in a frame: the frame leaves the portal page it showed.
  EXPECT_EQ(program.eval("main",
                         "const f = document.createElement('iframe');"
                         "const loaded = () => new Promise((done) => {"
                         "  f.addEventListener('load', done, {once: true});"
                         "  setTimeout(done, 5000); });"
                         "let next = loaded(); f.src = '/frame'; document.body.append(f);"
                         "await next; const before = f.contentWindow.location.href;"
                         "next = loaded(); f.src = 'about:blank'; await next;"
                         "return [before, f.contentWindow.location.href];"),
            nlohmann::json({"https://hospital.tavrin.net/frame", "about:blank"}).dump());

  // A pairing link: refused, and nothing comes of it. The outside link after it shows that the
  // guard has had both.
  ASSERT_EQ(program.eval("main", "document.getElementById('pair').click(); return 1;"), "1");
  ASSERT_EQ(program.eval("main", "document.getElementById('after').click(); return 1;"), "1");
  ASSERT_TRUE(program_eventually([&] { return program.opened().size() >= 2; }))
      << program.diagnostics();
  EXPECT_EQ(program.opened(), (std::vector<std::string>{kOutside, kOutsideAfter}));
  EXPECT_EQ(program.eval("main", where), stayed);
  const auto windows = program.windows();
  ASSERT_EQ(windows.size(), 1u) << windows.dump();
  EXPECT_EQ(windows[0]["label"], "main");
  EXPECT_EQ(windows[0]["uri"], kPortalPage);
  EXPECT_EQ(program.events().back(), "load main finished " + kPortalPage);
}

TEST(GtkProgram, OnlyTheDeskPageInMainReachesTheDeskCommands) {
  TestPortal portal;
  serve_portal(portal);
  ProgramRun program(wired_to(portal, true));
  ASSERT_TRUE(program_eventually([&] { return program.loaded("main", kPortalPage); }))
      << program.diagnostics();

  // The portal page has no invoke function, and the bridge's own event finds no listener.
  EXPECT_EQ(program.eval("main", "return [typeof window.tavrinShell, typeof window.webkit];"),
            "[\"undefined\",\"undefined\"]");
  EXPECT_EQ(program.eval("main",
                         "let answered = false;"
                         "addEventListener('tavrin-shell-reply', () => { answered = true; });"
                         "dispatchEvent(new CustomEvent('tavrin-shell-invoke', {detail:"
                         "  JSON.stringify({id: 1, body: JSON.stringify("
                         "    {cmd: 'desk_secret_fetch', args: {slot: 'pc'}})})}));"
                         "await new Promise((done) => setTimeout(done, 2000));"
                         "return answered;"),
            "false");

  ASSERT_TRUE(program.navigate("main", kDeskPage));
  ASSERT_TRUE(program_eventually([&] { return program.loaded("main", kDeskPage); }))
      << program.diagnostics();
  // No keyring runs: the desk dispatcher's keychain step is what refuses.
  const auto fetched =
      program.eval("main",
                   "try { return ['resolved', await window.tavrinShell.invoke('desk_secret_fetch',"
                   " {slot: 'pc'})]; } catch (e) { return ['rejected', typeof e, e]; }");
  ASSERT_TRUE(fetched);
  const auto value = nlohmann::json::parse(*fetched, nullptr, false);
  ASSERT_TRUE(value.is_array() && value.size() == 3) << *fetched;
  EXPECT_EQ(value[0], "rejected");
  EXPECT_EQ(value[1], "string");
  EXPECT_TRUE(value[2].get<std::string>().starts_with("OS_STORE_")) << *fetched;
  // The desk's own checks run in the dispatcher too.
  EXPECT_EQ(program.eval("main",
                         "try { await window.tavrinShell.invoke('desk_secret_fetch',"
                         " {slot: 'nobody'}); return 'resolved'; } catch (e) { return e; }"),
            "\"BAD_SLOT\"");
}

}  // namespace
}  // namespace tavrin::test
