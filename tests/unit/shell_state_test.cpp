// Managed state by type, and run events.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shell/run_event.h"
#include "shell/state_registry.h"

namespace tavrin::platform {
namespace {

struct Settings {
  int value = 0;
};
struct Other {
  std::string name;
};

TEST(ShellStateRegistry, OneValuePerTypeFirstOneStays) {
  StateRegistry states;
  const auto settings = std::make_shared<Settings>(Settings{1});
  EXPECT_TRUE(states.manage(settings));
  EXPECT_FALSE(states.manage(std::make_shared<Settings>(Settings{2})));
  EXPECT_EQ(states.try_get<Settings>(), settings);
  EXPECT_EQ(states.try_get<Other>(), nullptr);
  EXPECT_FALSE(states.manage(std::shared_ptr<Other>()));
  EXPECT_EQ(states.try_get<Other>(), nullptr);
  EXPECT_TRUE(states.manage(std::make_shared<Other>(Other{"x"})));
  EXPECT_EQ(states.try_get<Other>()->name, "x");
  EXPECT_EQ(states.try_get<Settings>()->value, 1);
}

TEST(ShellStateRegistry, ManageAndLookUpFromManyThreads) {
  StateRegistry states;
  std::vector<std::thread> threads;
  std::atomic<int> won{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      if (states.manage(std::make_shared<Settings>(Settings{i}))) ++won;
      for (int k = 0; k < 1000; ++k) ASSERT_NE(states.try_get<Settings>(), nullptr);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(won, 1);
}

TEST(ShellRunEvent, OnlyAnExitRequestCanBePrevented) {
  auto request = RunEvent::exit_requested(std::nullopt);
  EXPECT_EQ(request.kind(), RunEvent::Kind::ExitRequested);
  EXPECT_FALSE(request.exit_code().has_value());
  request.prevent_exit();
  EXPECT_TRUE(request.exit_prevented());

  EXPECT_EQ(RunEvent::exit_requested(kRestartExitCode).exit_code(), kRestartExitCode);
  for (auto event : {RunEvent::exit(), RunEvent::reopen()}) {
    event.prevent_exit();
    EXPECT_FALSE(event.exit_prevented());
  }
}

}  // namespace
}  // namespace tavrin::platform
