/*
 * Tests the machines-hub tray icon. hub_status_line turns an optional HubStatus into one menu line
 * by a fixed order of rules, and hub_tray_spec gives the icon's menu. build_hub_tray and
 * remove_hub_tray keep one icon per app, whose poller sleeps kStatusPeriod and then writes the
 * status line to the menu item and the tooltip. Test clocks decide when a poller wakes, so each
 * test controls every period.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/hub/hub_record.h"
#include "core/hub/hub_tray.h"
#include "eventually.h"
#include "fake_app.h"
#include "hub_shell_fakes.h"
#include "test_clocks.h"

namespace tavrin::hub {
namespace {

using namespace std::chrono_literals;
using test::FakeApp;
using test::FakeTrayFactory;

// Builds a paired HubState with the given mode, agent state, facility and pending count;
// everything else keeps HubState's defaults.
HubState paired(std::string mode, std::string agent_state,
                std::optional<std::string> facility = std::nullopt, std::uint64_t pending = 0) {
  HubState s;
  s.paired = true;
  s.mode = std::move(mode);
  s.agent_state = std::move(agent_state);
  s.facility = std::move(facility);
  s.pending = pending;
  return s;
}

// Builds a status with a published state and no error; the running flags keep their defaults.
HubStatus with_state(HubState state) {
  HubStatus status;
  status.state = std::move(state);
  return status;
}

TEST(HubStatusLine, FirstMatchingRuleGivesTheLine) {
  HubStatus error_over_online = with_state(paired("", "online", "City Hospital"));
  error_over_online.error = "the agent did not start (No such file (os error 2))";
  HubState unpaired_drain = paired("drain", "online");
  unpaired_drain.paired = false;
  HubState defaults;  // nothing in the file: not paired

  // The rules apply in the order the cases show. No status means stopped. After that come an
  // error, then no state yet, then not paired, then the modes drain, idle and off compared
  // exactly. Last is the agent state, online, offline or revoked compared exactly, with anything
  // else shown as connecting. For example, mode Idle misses idle, so the line falls through to the
  // offline text.
  const struct {
    const char* name;
    std::optional<HubStatus> status;
    std::string line;
  } cases[] = {
      {"stopped", std::nullopt, "Machines hub: stopped"},
      {"error wins over every state", error_over_online,
       "Machines hub: the agent did not start (No such file (os error 2))"},
      {"no state yet", HubStatus{}, "Machines hub: starting…"},
      {"empty file means not paired", with_state(defaults),
       "Machines hub: not paired yet — open the machines hub"},
      {"not paired beats drain", with_state(unpaired_drain),
       "Machines hub: not paired yet — open the machines hub"},
      {"drain", with_state(paired("drain", "online", std::nullopt, 12)),
       "Machines hub: moving to another computer (12 left to send)"},
      {"idle", with_state(paired("idle", "online")),
       "Machines hub: standing by (another computer is the hub)"},
      {"off has no colon", with_state(paired("off", "online")),
       "Machines hub is not available for your hospital yet"},
      {"offline", with_state(paired("", "offline")),
       "Machines hub: running · offline, results are kept and sent later"},
      {"revoked", with_state(paired("", "revoked")),
       "Machines hub: disconnected in the portal — pair again"},
      {"online with facility", with_state(paired("", "online", "City Hospital")),
       "Machines hub: running · connected to City Hospital"},
      {"online without facility", with_state(paired("", "online")),
       "Machines hub: running · connected to Tavrin"},
      {"online with an empty facility", with_state(paired("", "online", "")),
       "Machines hub: running · connected to "},
      {"mode differing in case falls through", with_state(paired("Idle", "offline")),
       "Machines hub: running · offline, results are kept and sent later"},
      {"unknown mode falls through", with_state(paired("standby", "revoked")),
       "Machines hub: disconnected in the portal — pair again"},
      {"agent state differing in case", with_state(paired("", "Online")),
       "Machines hub: running · connecting…"},
      {"empty agent state", with_state(paired("", "")), "Machines hub: running · connecting…"},
  };
  for (const auto& c : cases) EXPECT_EQ(hub_status_line(c.status), c.line) << c.name;
}

TEST(HubStatusLine, RunningFlagsAndOtherMembersPlayNoPart) {
  HubStatus status = with_state(paired("", "online", "X"));
  const std::string line = hub_status_line(status);
  // Only error, paired, mode, agent_state, facility and, in drain, pending feed the line, so
  // changing the other members must leave it unchanged.
  status.agent_running = status.orthanc_running = true;
  status.state->orthanc_needed = false;
  status.state->hub_state = "primary";
  status.state->pending = 99;
  EXPECT_EQ(hub_status_line(status), line);
}

TEST(HubTraySpec, SevenEntriesInOrderWithTheFixedTexts) {
  // With no icon given, the spec carries none. The status row starts as starting… and is the only
  // disabled row.
  const auto params = hub_tray_spec(std::nullopt);
  EXPECT_EQ(params.id, "machines-hub");
  EXPECT_EQ(params.tooltip, "Tavrin Hospital machines hub");
  EXPECT_TRUE(params.menu_on_left_click);
  EXPECT_EQ(params.icon, std::nullopt);
  std::vector<std::string> rows;
  // Each row is flattened to id|text|on or off, or to --- for a separator, so the order and every
  // field are compared in one vector.
  for (const auto& item : params.menu) {
    rows.push_back(
        item.separator ? "---" : item.id + "|" + item.text + "|" + (item.enabled ? "on" : "off"));
  }
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "hub-status|Machines hub: starting…|off",
                      "---",
                      "hub-open|Open machines hub|on",
                      "hub-open-app|Open Tavrin Hospital|on",
                      "---",
                      "hub-turn-off|Turn off machines hub on this PC…|on",
                      "hub-quit|Quit hub|on",
                  }));
}

// An app with a Hub and the fake tray factory; every tray is gone before the app is.
class HubTray : public testing::Test {
 protected:
  // The app owns the Hub through manage and makes trays with the fake factory, which records every
  // icon and every text change.
  HubTray() {
    app.manage(hub);
    app.fake_services().trays = trays;
  }
  // Removes the icon, then lets the stepped clock release any sleeping poller so it can see that
  // its icon is gone and exit. The check fails if any tray is still held after 10 s.
  ~HubTray() override {
    remove_hub_tray(app);
    clock.let_go();
    EXPECT_TRUE(trays->wait_all_gone(10s)) << "a poller outlived its icon";
  }
  // The pollers' clock: a period passes only when a test says so.
  test::SteppedClock clock;
  std::shared_ptr<Hub> hub = std::make_shared<Hub>(Settings{});
  std::shared_ptr<FakeTrayFactory> trays = std::make_shared<FakeTrayFactory>();
  FakeApp app;
};

TEST_F(HubTray, PollsAfterThreeSecondsAndSetsTextThenTooltip) {
  // This local ManualClock hides the fixture's clock. poll_hub_status is called directly and
  // returns once the icon is removed, so the whole loop runs on this thread, and the on_sleep hook
  // steers it between polls.
  test::ManualClock clock;
  auto tray = trays->build(hub_tray_spec(std::nullopt));
  ASSERT_TRUE(tray);
  auto fake = trays->tray("machines-hub");
  std::vector<Clock::duration> sleeps;
  int polls = 0;
  clock.on_sleep([&](Clock::duration d) {
    sleeps.push_back(d);
    // Nothing was set before the first sleep ended.
    EXPECT_EQ(fake->history().size(), static_cast<std::size_t>(2 * polls));
    // Poll 1 sees the spec's starting text, then wakes and writes stopped. During sleep 2 a handle
    // is installed, so poll 2 writes the online line. During sleep 3 the icon is removed, so the
    // loop ends without writing again.
    if (++polls == 1) {
      EXPECT_EQ(fake->text("hub-status"), "Machines hub: starting…");
      EXPECT_EQ(fake->tooltip(), "Tavrin Hospital machines hub");
    }
    if (polls == 2) {
      // A running hub whose supervisor has published an online state.
      auto status = std::make_shared<Guarded<HubStatus>>(with_state(paired("", "online", "Y")));
      // The handle holds an empty std::thread, so no supervisor runs; the poller reads only the
      // status given here.
      hub->running.set(SupervisorHandle(std::make_shared<std::atomic<bool>>(false), status, {}));
    }
    if (polls == 3) remove_hub_tray(app);
  });
  poll_hub_status(app, *tray, (*tray)->item("hub-status"), clock);
  EXPECT_EQ(sleeps, (std::vector<Clock::duration>{3s, 3s, 3s}));
  EXPECT_EQ(fake->history(), (std::vector<std::string>{
                                 "text hub-status Machines hub: stopped",
                                 "tooltip Machines hub: stopped",
                                 "text hub-status Machines hub: running · connected to Y",
                                 "tooltip Machines hub: running · connected to Y",
                             }));
  // Clears the handle so that nothing from this test stays in the Hub the fixture still manages.
  hub->running.set(std::nullopt);
}

TEST_F(HubTray, PollerEndsWhenTheIconIsReplacedOrTheHubIsGone) {
  test::ManualClock clock;
  auto first = trays->build(hub_tray_spec(std::nullopt));
  ASSERT_TRUE(first);
  // The icon is replaced during the first sleep. On waking, the old poller must find that its icon
  // is no longer the current one and stop, writing nothing to the new icon.
  clock.on_sleep([&](Clock::duration) {
    // Turned off and on again between two polls: the new icon has a poller of its own.
    remove_hub_tray(app);
    ASSERT_TRUE(trays->build(hub_tray_spec(std::nullopt)));
  });
  poll_hub_status(app, *first, (*first)->item("hub-status"), clock);
  EXPECT_TRUE(trays->tray("machines-hub")->history().empty());

  // With an app that has no Hub, the poller sleeps once, finds nothing to report and ends without
  // touching its icon.
  FakeApp no_hub;
  auto other = std::make_shared<FakeTrayFactory>();
  no_hub.fake_services().trays = other;
  auto tray = other->build(hub_tray_spec(std::nullopt));
  test::ManualClock once;
  poll_hub_status(no_hub, *tray, (*tray)->item("hub-status"), once);
  EXPECT_EQ(once.slept(), Clock::duration(3s));
  EXPECT_TRUE(other->tray("machines-hub")->history().empty());
  // This tray belongs to a separate factory that the fixture does not clean up, so it is removed
  // by hand.
  other->remove("machines-hub");
}

TEST_F(HubTray, BuildingTwiceLeavesOneIconAndOnePoller) {
  ASSERT_TRUE(build_hub_tray(app, clock));
  ASSERT_TRUE(build_hub_tray(app, clock));
  EXPECT_EQ(trays->builds(), 1) << "the second build finds the icon";
  const auto tray = trays->tray("machines-hub");
  ASSERT_NE(tray, nullptr);
  EXPECT_EQ(tray->params().icon, std::nullopt) << "the fake app has no window icon";
  EXPECT_EQ(tray->text("hub-status"), "Machines hub: starting…");
  // The first poll comes a period after the build; a second poller would make a second pair.
  ASSERT_TRUE(test::eventually([&] { return clock.asleep() >= 1; }));
  // Counts the pollers asleep once the build has settled. After one period every one of them must
  // wake and sleep again, and only one stopped pair may appear.
  const int pollers = clock.asleep();
  clock.advance(kStatusPeriod);
  // Waits for two history entries: the text and the tooltip from one poll.
  ASSERT_TRUE(tray->wait_for_history(2, 10s));
  ASSERT_TRUE(
      test::eventually([&] { return clock.wakeups() == pollers && clock.asleep() == pollers; }));
  EXPECT_EQ(tray->history(), (std::vector<std::string>{"text hub-status Machines hub: stopped",
                                                       "tooltip Machines hub: stopped"}));
}

TEST_F(HubTray, ConcurrentBuildsMakeOneIcon) {
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  // Eight threads race to build the icon at the same moment.
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] { ok += build_hub_tray(app, clock) ? 1 : 0; });
  for (auto& t : threads) t.join();
  EXPECT_EQ(trays->trays_built(), 1u);
  // A build that lost the race reports the window shell's error; nothing else is left over.
  EXPECT_GE(ok, 1);
}

TEST_F(HubTray, RemovedIconEndsItsPollerWithinAPeriod) {
  ASSERT_TRUE(build_hub_tray(app, clock));
  ASSERT_TRUE(test::eventually([&] { return clock.asleep() == 1; }));
  remove_hub_tray(app);
  EXPECT_EQ(trays->tray("machines-hub"), nullptr);
  const auto start = std::chrono::steady_clock::now();
  // The icon was removed while its poller slept; one period later, the poller must find it gone
  // and release its tray, well within the 4 s bound.
  clock.advance(kStatusPeriod);
  EXPECT_TRUE(trays->wait_all_gone(5s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  remove_hub_tray(app);  // nothing there: nothing happens
}

TEST_F(HubTray, FailuresAreReturnedAndStartNoPoller) {
  // With every factory build failing, the failure comes back as an error value, and no icon is
  // recorded.
  trays->fail_builds(true);
  const auto failed = build_hub_tray(app, clock);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "the tray icon could not be made");
  EXPECT_EQ(trays->trays_built(), 0u);

  FakeApp bare;
  // A FakeApp without a tray factory makes the build fail, and removing from it does nothing.
  EXPECT_FALSE(build_hub_tray(bare, clock)) << "no tray component";
  remove_hub_tray(bare);
}

}  // namespace
}  // namespace tavrin::hub
