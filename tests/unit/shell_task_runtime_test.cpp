// The task runtime's pools: jobs start without waiting for one another, results and failures
// come back through the handle, and shutdown leaves no job and no waiter behind.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "eventually.h"
#include "shell/pool_task_runtime.h"
#include "shell/thread_pool.h"

namespace tavrin::platform {
namespace {

using namespace std::chrono_literals;

// Waits up to 10 s for `done`.
template <class F>
bool eventually(F done) {
  return test::eventually(done, std::chrono::seconds(10), std::chrono::milliseconds(1));
}

// A gate that jobs wait on until the test opens it.
class Gate {
 public:
  void open() {
    const std::lock_guard lock(m_);
    open_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

TEST(ShellThreadPool, JobsThatWaitForEachOtherAllRun) {
  // Each job waits until all of them have started: a pool that made jobs queue behind busy
  // threads would never get there.
  ThreadPool pool("test", 16, 10s);
  constexpr int kJobs = 12;
  std::latch all_started(kJobs);
  std::atomic<int> done{0};
  for (int i = 0; i < kJobs; ++i) {
    ASSERT_TRUE(pool.submit([&] {
      all_started.arrive_and_wait();
      ++done;
    }));
  }
  EXPECT_TRUE(eventually([&] { return done == kJobs; })) << done << " of " << kJobs << " ran";
}

TEST(ShellThreadPool, AtTheLimitJobsQueueAndStillRun) {
  ThreadPool pool("test", 2, 10s);
  Gate gate;
  std::atomic<int> done{0};
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(pool.submit([&] {
      gate.wait();
      ++done;
    }));
  }
  EXPECT_LE(pool.thread_count(), 2u);
  gate.open();
  EXPECT_TRUE(eventually([&] { return done == 6; }));
}

TEST(ShellThreadPool, IdleThreadsEnd) {
  ThreadPool pool("test", 4, 20ms);
  std::latch ran(1);
  ASSERT_TRUE(pool.submit([&] { ran.count_down(); }));
  ran.wait();
  EXPECT_TRUE(eventually([&] { return pool.thread_count() == 0; }));
  // And the pool starts a thread again for the next job.
  std::latch again(1);
  ASSERT_TRUE(pool.submit([&] { again.count_down(); }));
  again.wait();
}

TEST(ShellTaskRuntime, HandlesGiveResultsAndFailures) {
  PoolTaskRuntime tasks;
  EXPECT_EQ(tasks.spawn([] { return 41 + 1; }).join().value(), 42);
  EXPECT_EQ(tasks.run_blocking([] { return std::string("file"); }).value(), "file");
  EXPECT_TRUE(tasks.spawn([] {}).join().has_value());
  auto failed = tasks.spawn([]() -> int { throw std::runtime_error("disk gone"); });
  const auto result = failed.join();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "the task failed: disk gone");
}

TEST(ShellTaskRuntime, AsyncTaskWaitsForBlockingJobOnAnotherThread) {
  PoolTaskRuntime tasks;
  auto outer = tasks.spawn([&tasks] {
    const auto here = std::this_thread::get_id();
    auto there = tasks.run_blocking([] { return std::this_thread::get_id(); });
    return there.has_value() && there.value() != here;
  });
  EXPECT_TRUE(outer.join().value());
}

TEST(ShellTaskRuntime, ShutdownCancelsQueuedJobsAndRefusesNewOnes) {
  PoolTaskRuntime tasks;
  ThreadPool one("test", 1, 10s);
  Gate gate;
  std::latch started(1);
  std::atomic<bool> second_ran{false};
  ASSERT_TRUE(one.submit([&] {
    started.count_down();
    gate.wait();
  }));
  started.wait();
  ASSERT_TRUE(one.submit([&] { second_ran = true; }));
  std::thread opener([&] {
    std::this_thread::sleep_for(50ms);
    gate.open();
  });
  EXPECT_TRUE(one.shutdown(10s));
  opener.join();
  EXPECT_FALSE(second_ran) << "a queued job ran after shutdown";
  EXPECT_FALSE(one.submit([] {}));

  EXPECT_TRUE(tasks.shutdown(1s));
  auto refused = tasks.spawn([] { return 1; });
  const auto result = refused.join();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "the task was cancelled");
}

TEST(ShellTaskRuntime, ShutdownGivesUpOnAStuckJobAfterTheGrace) {
  ThreadPool pool("test", 2, 10s);
  Gate gate;
  std::latch started(1);
  ASSERT_TRUE(pool.submit([&] {
    started.count_down();
    gate.wait();
  }));
  started.wait();
  EXPECT_FALSE(pool.shutdown(50ms));
  gate.open();
  EXPECT_TRUE(pool.shutdown(10s));
}

TEST(ShellTaskRuntime, AJobMayShutDownItsOwnPool) {
  ThreadPool pool("test", 2, 10s);
  std::atomic<int> result{-1};
  std::latch done(1);
  ASSERT_TRUE(pool.submit([&] {
    result = pool.shutdown(5s) ? 1 : 0;
    done.count_down();
  }));
  done.wait();
  EXPECT_EQ(result, 1);
}

}  // namespace
}  // namespace tavrin::platform
