// The machines-hub window without a display: its params, the pairing code kept and filled in
// once, the wait for the hub page on a test clock. Builds that wait for the real port are in
// the HubWindowPort8099 suite, which holds the port's resource lock.
#include "core/hub_window.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <thread>

#include "core/hub/hub_record.h"
#include "fake_app.h"
#include "hub_shell_fakes.h"
#include "test_clocks.h"
#include "util/unique_fd.h"

namespace tavrin::hub {
namespace {

using namespace std::chrono_literals;

constexpr char kCode[] = "QRV-AB12-CD34-EF56";

// A loopback listener; port 0 picks a free one. Not ok when the port is taken.
struct Listener {
  explicit Listener(std::uint16_t wanted = 0) {
    fd = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(wanted);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd.get(), 64) != 0 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      fd.reset();
      return;
    }
    port = ntohs(addr.sin_port);
  }
  UniqueFd fd;
  std::uint16_t port = 0;
};

// A port that refuses: bound, never listening.
struct RefusedPort {
  RefusedPort() {
    fd = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    (void)::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    (void)::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
  }
  UniqueFd fd;
  std::uint16_t port = 0;
};

struct HubWindowTest : ::testing::Test {
  void SetUp() override {
    shell->flavour.product_name = "Tavrin Hospital";
    shell->version = "1.4.0";
    shell->portal_origin = "https://hospital.tavrin.net";
    shell->policy.allowed_origins = {url::parse("https://hospital.tavrin.net")->origin()};
    shell->policy.machines_hub = true;
    shell->opener = [](const std::string&) {};
    app.manage(shell);
    app.fake_services().port_owners = owners;
  }
  std::optional<std::string> pending() { return hub->pending_code.get().code; }
  void keep(std::string code) {
    keep_pairing_code(*hub, stamp_pairing_code(*hub, std::move(code)));
  }
  // The supervisor runs with its agent as process `pid`.
  void agent_runs_as(pid_t pid) {
    auto status = std::make_shared<Guarded<HubStatus>>();
    status->with([&](HubStatus& s) {
      s.agent_running = true;
      s.agent_pid = pid;
    });
    hub->running.set(
        SupervisorHandle(std::make_shared<std::atomic<bool>>(false), status, std::thread()));
  }

  test::FakeApp app;
  std::shared_ptr<Shell> shell = std::make_shared<Shell>();
  std::shared_ptr<Hub> hub = std::make_shared<Hub>(Settings{});
  std::shared_ptr<test::FakePortOwners> owners = std::make_shared<test::FakePortOwners>();
};

TEST_F(HubWindowTest, TheWindowIsTheHubPageWithItsOwnRules) {
  app.manage(hub);
  platform::WindowSpec params = hub_window_spec(
      app, shell, hub_window_title(shell->flavour.product_name), hub_page_address(), "agent/1.4.0");
  EXPECT_EQ(params.label, "machines-hub");
  EXPECT_EQ(params.url, "http://127.0.0.1:8099/");
  EXPECT_EQ(params.title, "Machines hub \u2014 Tavrin Hospital");
  EXPECT_EQ(params.inner_size.width, 1100);
  EXPECT_EQ(params.inner_size.height, 820);
  ASSERT_TRUE(params.min_inner_size);
  EXPECT_EQ(params.min_inner_size->width, 560);
  EXPECT_EQ(params.min_inner_size->height, 480);
  EXPECT_EQ(params.user_agent, "agent/1.4.0");
  EXPECT_FALSE(params.on_page_title);  // the title stays as built
  EXPECT_TRUE(params.keeps_no_data);

  auto window = app.add_window("machines-hub", "http://127.0.0.1:8099/");
  const struct {
    const char* url;
    bool loads;
  } navigations[] = {
      {"http://127.0.0.1:8099/pair?x=1", true},
      {"http://localhost:8099/", true},
      {"http://127.0.0.1:8098/", false},
      {"https://127.0.0.1:8099/", false},
      {"https://hospital.tavrin.net/", false},
      {"tavrin-hub://pair?code=QRV-AB12-CD34-EF56", false},
      {"about:blank", true},
  };
  for (const auto& n : navigations) {
    platform::NavigationRequest request;
    request.url = n.url;
    if (auto u = url::parse(n.url)) request.parsed = std::move(*u);
    EXPECT_EQ(params.on_navigation(*window, request) == platform::NavigationVerdict::Use, n.loads)
        << n.url;
  }

  ASSERT_TRUE(params.on_new_window);
  EXPECT_FALSE(
      params.on_new_window(*window, platform::NewWindowRequest{"http://127.0.0.1:8099/x"}));
  ASSERT_TRUE(params.on_download);
  platform::DownloadEvent download;
  download.url = "http://127.0.0.1:8099/report.pdf";
  EXPECT_FALSE(params.on_download(*window, download));

  // The code is filled in when a page has finished loading, and only once; a load that failed
  // (the web view's error page) leaves it waiting.
  agent_runs_as(4242);
  owners->set_owner(4242);
  keep(kCode);
  using Stage = platform::PageLoad::Stage;
  const auto load = [&](bool failed) {
    platform::NavigationRequest request;
    request.url = params.url;
    request.parsed = *url::parse(params.url);
    ASSERT_EQ(params.on_navigation(*window, request), platform::NavigationVerdict::Use);
    params.on_page_load(*window, platform::PageLoad{Stage::Started, params.url});
    params.on_page_load(*window, platform::PageLoad{Stage::Committed, params.url});
    params.on_page_load(*window, platform::PageLoad{Stage::Finished, params.url, failed});
  };
  load(true);
  EXPECT_TRUE(window->scripts().empty());
  EXPECT_EQ(pending(), std::optional<std::string>(kCode));
  load(false);
  params.on_page_load(*window, platform::PageLoad{Stage::Finished, params.url});
  ASSERT_EQ(window->scripts().size(), 1u);
  EXPECT_EQ(window->scripts()[0], pairing_code_script(kCode));
  EXPECT_FALSE(pending());
  hub->running.set(std::nullopt);
}

// Only the supervised agent's own page gets the code: whatever else answers on the port, or a
// page elsewhere, leaves it waiting.
TEST_F(HubWindowTest, TheCodeGoesOnlyToThePageOfTheAgentThatHoldsThePort) {
  app.manage(hub);
  const struct {
    const char* name;
    std::optional<pid_t> agent;  // none: the hub does not run
    std::optional<pid_t> holder;
    const char* url;
    bool filled;
  } cases[] = {
      {"the agent holds the port", 4242, 4242, "http://127.0.0.1:8099/", true},
      {"another program holds it", 4242, 777, "http://127.0.0.1:8099/", false},
      {"nobody holds it", 4242, std::nullopt, "http://127.0.0.1:8099/", false},
      {"the hub does not run", std::nullopt, 4242, "http://127.0.0.1:8099/", false},
      {"the page is on localhost", 4242, 4242, "http://localhost:8099/", false},
      {"the page is elsewhere", 4242, 4242, "about:blank", false},
  };
  for (const auto& c : cases) {
    hub->running.set(std::nullopt);
    if (c.agent) agent_runs_as(*c.agent);
    owners->set_owner(c.holder);
    hub->pending_code.set({});
    keep(kCode);
    auto window = app.add_window("machines-hub", c.url);
    FreshHubPage page;
    page.allowed(hub_page_holder(app));
    page.started();
    page.committed();
    inject_pairing_code(app, *window, page);
    EXPECT_EQ(window->scripts().size(), c.filled ? 1u : 0u) << c.name;
    EXPECT_EQ(pending().has_value(), !c.filled) << c.name;
    app.remove_window("machines-hub");
  }
  hub->running.set(std::nullopt);
}

// A page takes the code only when every navigation of its load found the agent holding the
// port, and the port is still the agent's, the same sockets, when it has loaded.
TEST(FreshHubPage, OnlyAPageFetchedWhileThePortWasTheAgentsTakesTheCode) {
  const HubPageHolder agent{4242, {11}};
  const HubPageHolder restarted{5151, {12}};
  const HubPageHolder rebound{4242, {13}};
  const std::optional<HubPageHolder> squatter;  // the check found another program
  struct Step {
    enum { Allowed, Started, Committed } what;
    std::optional<HubPageHolder> holder = std::nullopt;
  };
  const struct {
    const char* name;
    std::vector<Step> steps;
    std::optional<HubPageHolder> at_end;
    bool takes;
  } cases[] = {
      {"fetched from the agent",
       {{Step::Allowed, agent}, {Step::Started}, {Step::Committed}},
       agent,
       true},
      {"fetched while another program held the port, loaded once the agent had it",
       {{Step::Allowed, squatter}, {Step::Started}, {Step::Committed}},
       agent,
       false},
      {"the agent restarted meanwhile",
       {{Step::Allowed, agent}, {Step::Started}, {Step::Committed}},
       restarted,
       false},
      {"its listener went and came back",
       {{Step::Allowed, agent}, {Step::Started}, {Step::Committed}},
       rebound,
       false},
      {"another navigation of the load found someone else",
       {{Step::Allowed, agent}, {Step::Allowed, squatter}, {Step::Started}, {Step::Committed}},
       agent,
       false},
      {"a load that no navigation began (the error page)",
       {{Step::Started}, {Step::Committed}},
       agent,
       false},
      {"still loading: the document shown is the earlier one",
       {{Step::Allowed, squatter},
        {Step::Started},
        {Step::Committed},
        {Step::Allowed, agent},
        {Step::Started}},
       agent,
       false},
      {"an earlier page, loaded again for the code",
       {{Step::Allowed, squatter},
        {Step::Started},
        {Step::Committed},
        {Step::Allowed, agent},
        {Step::Started},
        {Step::Committed}},
       agent,
       true},
  };
  for (const auto& c : cases) {
    FreshHubPage page;
    for (const Step& step : c.steps) {
      if (step.what == Step::Allowed) page.allowed(step.holder);
      if (step.what == Step::Started) page.started();
      if (step.what == Step::Committed) page.committed();
    }
    EXPECT_EQ(page.may_take_code(c.at_end), c.takes) << c.name;
    EXPECT_FALSE(page.may_take_code(std::nullopt)) << c.name;
  }
}

// The newest link's code wins, whatever order the flows carrying codes end in.
TEST_F(HubWindowTest, AnOlderCodeNeverReplacesANewerOne) {
  const PairingCode older = stamp_pairing_code(*hub, "QRV-AAAA-AAAA-AAAA");
  const PairingCode newer = stamp_pairing_code(*hub, kCode);
  keep_pairing_code(*hub, newer);
  keep_pairing_code(*hub, older);
  EXPECT_EQ(pending(), std::optional<std::string>(kCode));
  EXPECT_EQ(take_pairing_code(*hub), std::optional<std::string>(kCode));
  // Taken, the newer one is still the last kept: the older one stays out.
  keep_pairing_code(*hub, older);
  EXPECT_FALSE(pending());
  drop_pending_hub_window(*hub);
  EXPECT_EQ(hub->epoch.load(), 1u);
}

TEST_F(HubWindowTest, TheScriptFillsTheFirstCodeFieldFocusedAndCentred) {
  EXPECT_EQ(pairing_code_script(kCode),
            "(function(){var e=document.querySelector('input[name=\"code\"]');if(!e)return;"
            "e.value='QRV-AB12-CD34-EF56';e.focus();e.scrollIntoView({block:'center'});})();");
}

// An open window comes forward; a code for it has its page loaded again (the page it shows
// was loaded before the code came), and the new page takes it.
TEST_F(HubWindowTest, AnOpenWindowComesForwardAndLoadsItsPageAgainForTheCode) {
  app.manage(hub);
  agent_runs_as(4242);
  owners->set_owner(4242);
  auto window = app.add_window("machines-hub", "http://127.0.0.1:8099/settings");
  open_hub_window(app, shell, std::string(kCode));
  EXPECT_EQ(window->calls(), (std::vector<std::string>{"unminimize", "show", "focus"}));
  EXPECT_EQ(window->url().value_or(""), hub_page_address());
  EXPECT_TRUE(window->scripts().empty());
  EXPECT_EQ(pending(), std::optional<std::string>(kCode));

  // From the tray's "Open machines hub" with no code waiting: forward again, nothing loads.
  take_pairing_code(*hub);
  (void)window->navigate("http://127.0.0.1:8099/settings");
  open_hub_window(app, shell, std::nullopt);
  EXPECT_EQ(window->calls().size(), 6u);
  EXPECT_EQ(window->url().value_or(""), "http://127.0.0.1:8099/settings");
  EXPECT_TRUE(app.built_specs().empty());
  hub->running.set(std::nullopt);
}

TEST_F(HubWindowTest, WithoutAHubTheCodeIsDroppedAndTheWindowStillComes) {
  auto window = app.add_window("machines-hub");
  open_hub_window(app, shell, std::string(kCode));
  EXPECT_EQ(window->calls(), (std::vector<std::string>{"unminimize", "show", "focus"}));
  EXPECT_TRUE(window->scripts().empty());
}

TEST(HubPageWait, SixtyRefusedAttemptsWithAPauseAfterEach) {
  RefusedPort refused;
  test::ManualClock clock;
  EXPECT_FALSE(
      wait_for_port(refused.port, kHubPageAttempts, kHubPageTimeout, kHubPagePause, clock));
  EXPECT_EQ(clock.slept(), 30s);
  // Given up after the second pause.
  test::ManualClock other;
  int pauses = 0;
  other.on_sleep([&](auto) { ++pauses; });
  EXPECT_FALSE(wait_for_port(refused.port, kHubPageAttempts, kHubPageTimeout, kHubPagePause, other,
                             [&] { return pauses == 2; }));
  EXPECT_EQ(other.slept(), 1s);
}

TEST(HubPageWait, AListeningPortAnswersAtOnceOrWhenItComesUp) {
  Listener listening;
  ASSERT_TRUE(listening.fd);
  test::ManualClock clock;
  EXPECT_TRUE(
      wait_for_port(listening.port, kHubPageAttempts, kHubPageTimeout, kHubPagePause, clock));
  EXPECT_EQ(clock.slept(), 0s);

  // The page comes up after the third failed attempt.
  RefusedPort later;
  const std::uint16_t port = later.port;
  std::optional<Listener> up;
  int pauses = 0;
  clock.on_sleep([&](auto) {
    if (++pauses == 3) {
      later.fd.reset();
      up.emplace(port);
    }
  });
  EXPECT_TRUE(wait_for_port(port, kHubPageAttempts, kHubPageTimeout, kHubPagePause, clock));
  ASSERT_TRUE(up && up->fd);
  EXPECT_EQ(pauses, 3);
}

// Something accepts on the hub page's port: this test's listener, or whatever program holds
// the port already, which the window opens on all the same.
struct HubWindowPort8099 : HubWindowTest {
  Listener page{kHubPagePort};
};

TEST_F(HubWindowPort8099, TwoOpensBeforeTheWindowExistsBuildOneWindowAndKeepTheLastCode) {
  app.manage(hub);
  open_hub_window(app, shell, std::string("QRV-AAAA-AAAA-AAAA"));
  open_hub_window(app, shell, std::string(kCode));
  ASSERT_TRUE(app.fake_tasks().wait_idle());
  ASSERT_EQ(app.built_specs().size(), 1u);
  EXPECT_EQ(app.built_specs()[0].label, "machines-hub");
  const auto window = std::dynamic_pointer_cast<test::FakeWindow>(app.window("machines-hub"));
  ASSERT_TRUE(window);
  EXPECT_EQ(window->calls(), (std::vector<std::string>{"focus"}));
  // The code waits for the page to load.
  EXPECT_EQ(pending(), std::optional<std::string>(kCode));
}

TEST_F(HubWindowPort8099, AWindowThatCannotBeBuiltShowsNothingAndTheCodeWaits) {
  app.manage(hub);
  app.fail_builds(true);
  open_hub_window(app, shell, std::string(kCode));
  ASSERT_TRUE(app.fake_tasks().wait_idle());
  EXPECT_FALSE(app.window("machines-hub"));
  EXPECT_EQ(pending(), std::optional<std::string>(kCode));
}

// Turned off or quit while the window waits for the page: no window comes, and the wait ends.
TEST_F(HubWindowTest, TurningOffCancelsAWindowStillBeingBuilt) {
  app.manage(hub);
  keep(kCode);
  const std::uint64_t asked_at = hub->epoch.load();
  drop_pending_hub_window(*hub);
  const auto started = std::chrono::steady_clock::now();
  build_hub_window(app, shell, "t", hub_page_address(), "agent", asked_at);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_TRUE(app.built_specs().empty());
  EXPECT_FALSE(pending());
}

}  // namespace
}  // namespace tavrin::hub
