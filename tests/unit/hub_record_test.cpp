/*
 * Tests the Hub record and its supervisor. A Hub starts stopped with the settings it was given,
 * and it counts as running whenever hub.running holds a SupervisorHandle. Each handle shares a
 * Guarded<HubStatus> with its thread, and that status outlives the handle. The supervisor tests
 * watch real threads through /proc to prove that the named thread appears, and that it is gone
 * once its handle or its Hub is destroyed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core/hub/hub_record.h"
#include "eventually.h"
#include "keychain_contract.h"
#include "memory_keychain.h"
#include "spawners.h"
#include "temp_home.h"

namespace tavrin::hub {
namespace {

using namespace std::chrono_literals;

using test::eventually;

bool thread_named(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string text;
    std::getline(comm, text);
    if (text == name) return true;
  }
  return false;
}

TEST(HubRecord, StartsStoppedWithTheGivenSettings) {
  Hub hub(Settings{true, std::nullopt, "/img", false});
  EXPECT_EQ(hub_settings(hub), (Settings{true, std::nullopt, "/img", false}));
  EXPECT_FALSE(hub_is_running(hub));
  EXPECT_EQ(running_hub_status(hub), std::nullopt);
  EXPECT_FALSE(hub.keep_awake.with([](auto& k) { return k.has_value(); }));
  EXPECT_EQ(hub.pending_code.get().code, std::nullopt);
}

TEST(HubRecord, AHandleWithoutThreadStillMeansRunning) {
  Hub hub(Settings{});
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto status = std::make_shared<Guarded<HubStatus>>();
  // A default-constructed std::thread gives a handle with no thread, which shows that
  // hub_is_running depends only on a handle being present.
  hub.running.set(SupervisorHandle(stop, status, std::thread()));
  EXPECT_TRUE(hub_is_running(hub));
  EXPECT_EQ(running_hub_status(hub), HubStatus{});

  status->with([](HubStatus& s) { s.error = "x"; });
  EXPECT_EQ(running_hub_status(hub)->error, "x");

  // Moving out of a std::optional leaves it engaged with a moved-from handle, so reset() is needed
  // before hub_is_running turns false.
  auto handle = hub.running.with([](auto& r) {
    auto taken = std::move(r);
    r.reset();
    return taken;
  });
  EXPECT_FALSE(hub_is_running(hub));
  ASSERT_TRUE(handle);
  EXPECT_FALSE(handle->has_thread());
  // Even with no thread to join, stop_and_join sets the shared stop flag, which the test reads
  // through its own copy of the pointer.
  handle->stop_and_join();
  EXPECT_TRUE(stop->load());
}

// A supervisor whose agent program is missing keeps retrying its set-up; its status says why,
// its thread carries the hub's name, and dropping the handle stops it.
TEST(HubRecord, SupervisorThreadReportsAndStopsWithItsHandle) {
  test::TempHome home;
  const std::string data = home.path() + "/data";
  std::filesystem::create_directories(data);
  SupervisorConfig config{home.path() + "/no-resources", data, "{}", std::nullopt, {}, {}, {},
                          test::linux_spawner()};
  // The handle is kept in an optional so that reset() below runs its destructor at a chosen
  // moment, and the time taken can be measured.
  auto handle = std::make_optional(start_supervisor(std::move(config)));
  ASSERT_TRUE(handle->has_thread());
  const auto status = handle->status();
  ASSERT_TRUE(eventually([&] { return status->get().error.has_value(); }));
  EXPECT_EQ(status->get().error, "could not start (No such file or directory (os error 2))");
  EXPECT_EQ(status->get().state, std::nullopt);
  EXPECT_TRUE(thread_named("tavrin-hub"));

  const auto before = std::chrono::steady_clock::now();
  handle.reset();  // sets the flag and joins, during the 2 s wait after the first attempt
  // Finishing in under a second shows that the stop flag cuts the retry wait short rather than the
  // join sitting out the whole delay.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
  EXPECT_FALSE(thread_named("tavrin-hub"));
  // The last error stays in the shared status after the thread has ended.
  EXPECT_EQ(status->get().error, "could not start (No such file or directory (os error 2))");
}

TEST(HubRecord, DroppingTheHubEndsItsSupervisor) {
  test::TempHome home;
  std::filesystem::create_directories(home.path() + "/data");
  {
    Hub hub(Settings{});
    SupervisorConfig config{home.path(), home.path() + "/data", "{}", std::nullopt, {}, {},
                            {},          test::linux_spawner()};
    // The supervisor is owned only through hub.running, so leaving the block destroys the Hub and,
    // with it, the handle.
    hub.running.set(start_supervisor(std::move(config)));
    ASSERT_TRUE(eventually([] { return thread_named("tavrin-hub"); }));
  }
  // This is checked right after the scope with no waiting, so destroying the Hub must already have
  // joined the thread.
  EXPECT_FALSE(thread_named("tavrin-hub"));
}

TEST(MemoryKeychain, KeepsTheKeychainContract) {
  test::MemoryKeychain keychain;
  test::check_keychain_contract(keychain, "memory");
  // After fail_reads, copy_matching returns the given status code as it is.
  keychain.fail_reads(-25293);
  std::string data;
  EXPECT_EQ(keychain.copy_matching("s", "a", data), -25293);
}

}  // namespace
}  // namespace tavrin::hub
