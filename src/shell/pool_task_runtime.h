// The task runtime on two elastic thread pools. Header-only so that fake shells can use it.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <utility>

#include "shell/task_runtime.h"
#include "shell/thread_pool.h"

namespace tavrin::platform {

class PoolTaskRuntime final : public TaskRuntime {
 public:
  PoolTaskRuntime()
      : async_("tavrin-async", std::max(64u, 4 * std::thread::hardware_concurrency()),
               std::chrono::seconds(10)),
        blocking_("tavrin-blocking", 512, std::chrono::seconds(10)) {}
  // Async tasks may still hand work to the blocking pool: they end first.
  ~PoolTaskRuntime() override {
    async_.shutdown(std::chrono::hours(1));
    blocking_.shutdown(std::chrono::hours(1));
  }
  PoolTaskRuntime(const PoolTaskRuntime&) = delete;
  PoolTaskRuntime& operator=(const PoolTaskRuntime&) = delete;

  bool submit_async(std::function<void()> job) override { return async_.submit(std::move(job)); }
  bool submit_blocking(std::function<void()> job) override {
    return blocking_.submit(std::move(job));
  }

  // Stops both pools; true when every worker ended within `grace`.
  bool shutdown(std::chrono::milliseconds grace) {
    const auto deadline = std::chrono::steady_clock::now() + grace;
    const bool async_done = async_.shutdown(grace);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const bool blocking_done = blocking_.shutdown(std::max(left, std::chrono::milliseconds(0)));
    return async_done && blocking_done;
  }

 private:
  ThreadPool async_;
  ThreadPool blocking_;
};

}  // namespace tavrin::platform
