// Calls handed to the main thread: from workers they run there and are waited for; on the
// main thread they run inline; once the loop has ended nobody waits for it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "harness.h"
#include "shell/gtk/main_queue.h"

namespace tavrin::test {
namespace {

using platform::App;
using platform::RunEvent;
using VoidResult = Result<void, std::string>;

TEST(GtkMainThread, WorkersWaitForTheirCallsOnTheMainThread) {
  Harness h;
  int counter = 0;  // main thread only
  std::atomic<int> misplaced{0};
  std::atomic<int> workers_off_main{0};
  bool ran_inline = false;
  h.builder().setup([&](App& app) -> VoidResult {
    EXPECT_TRUE(app.is_main_thread());
    bool ran = false;
    EXPECT_TRUE(app.run_on_main([&] { ran = true; }).has_value());
    ran_inline = ran;
    app.tasks().spawn([&] {
      std::vector<std::thread> threads;
      for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
          if (!app.is_main_thread()) ++workers_off_main;
          for (int i = 0; i < 50; ++i) {
            int seen = -1;
            const auto done = app.run_on_main([&] {
              if (!app.is_main_thread()) ++misplaced;
              seen = ++counter;
            });
            // The call has run by the time run_on_main returns.
            if (!done || seen < 0) ++misplaced;
          }
        });
      }
      for (auto& t : threads) t.join();
      app.exit(0);
    });
    return Ok{};
  });
  EXPECT_EQ(h.run().code, 0);
  EXPECT_TRUE(ran_inline);
  EXPECT_EQ(workers_off_main, 8);
  EXPECT_EQ(misplaced, 0);
  EXPECT_EQ(counter, 8 * 50);
}

TEST(GtkMainThread, PostingFromTheMainThreadRunsLater) {
  Harness h;
  std::vector<std::string> order;
  h.builder().setup([&](App& app) -> VoidResult {
    EXPECT_TRUE(app.post_to_main([&] {
      order.push_back("posted");
      app.exit(0);
    }));
    order.push_back("setup");
    return Ok{};
  });
  h.run();
  EXPECT_EQ(order, (std::vector<std::string>{"setup", "posted"}));
}

TEST(GtkMainThread, AfterTheLoopCallsFailWithoutWaiting) {
  Harness h;
  h.builder().setup([](App& app) -> VoidResult {
    app.exit(0);
    return Ok{};
  });
  bool ran = false;
  bool posted = true;
  std::optional<std::string> error;
  h.run([&](App& app, RunEvent& event) {
    if (event.kind() != RunEvent::Kind::Exit) return;
    // As a hub stop would: wait here for a thread that wants the main thread.
    std::thread worker([&] {
      const auto done = app.run_on_main([&] { ran = true; });
      if (!done) error = done.error();
      posted = app.post_to_main([&] { ran = true; });
    });
    worker.join();
  });
  EXPECT_FALSE(ran);
  EXPECT_FALSE(posted);
  EXPECT_EQ(error, "the event loop has ended");
}

TEST(GtkMainQueue, ClosingReleasesAWaitingCaller) {
  GMainContext* context = g_main_context_new();
  {
    platform::MainQueue queue(context);
    bool ran = false;
    Result<void, std::string> done = Ok{};
    std::thread worker([&] { done = queue.run([&] { ran = true; }); });
    // Whether the call is queued yet or not, closing must answer it without running it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    queue.close();
    worker.join();
    EXPECT_FALSE(done.has_value());
    EXPECT_FALSE(ran);
    while (g_main_context_iteration(context, FALSE)) {
    }
    EXPECT_FALSE(ran);
  }
  g_main_context_unref(context);
}

}  // namespace
}  // namespace tavrin::test
