// The async task runtime and its blocking pool. A task is any callable; spawning gives a
// JoinHandle that can be waited for or dropped.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "util/result.h"

namespace tavrin::platform {

template <class R>
class JoinHandle {
 public:
  JoinHandle() = default;
  explicit JoinHandle(std::future<R> future) : future_(std::move(future)) {}

  // Waits for the task. An error when the task never ran (the runtime shut down first) or
  // ended with an exception.
  Result<R, std::string> join() {
    if (!future_.valid()) return unexpected("the task has no result");
    return take();
  }

  // As join, but gives up after `limit`: the task may go on, and its late result is dropped.
  Result<R, std::string> join_for(std::chrono::milliseconds limit) {
    if (!future_.valid()) return unexpected("the task has no result");
    if (future_.wait_for(limit) == std::future_status::timeout) {
      future_ = {};
      return unexpected("the task did not finish within " + describe(limit));
    }
    return take();
  }

 private:
  static std::string describe(std::chrono::milliseconds limit) {
    const auto ms = limit.count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
  }

  Result<R, std::string> take() {
    try {
      if constexpr (std::is_void_v<R>) {
        future_.get();
        return Ok{};
      } else {
        return future_.get();
      }
    } catch (const std::future_error&) {
      return unexpected("the task was cancelled");
    } catch (const std::exception& e) {
      return unexpected(std::string("the task failed: ") + e.what());
    } catch (...) {
      return unexpected("the task failed");
    }
  }

  std::future<R> future_;
};

class TaskRuntime {
 public:
  virtual ~TaskRuntime() = default;

  // Runs `fn` on the async runtime.
  template <class F>
  auto spawn(F&& fn) {
    auto [job, handle] = package(std::forward<F>(fn));
    submit_async(std::move(job));
    return std::move(handle);
  }

  // Runs `fn` on the blocking pool, for work that blocks (files, keychain, sleeps).
  template <class F>
  auto spawn_blocking(F&& fn) {
    auto [job, handle] = package(std::forward<F>(fn));
    submit_blocking(std::move(job));
    return std::move(handle);
  }

  // Runs `fn` on the blocking pool and waits for its result.
  template <class F>
  auto run_blocking(F&& fn) {
    return spawn_blocking(std::forward<F>(fn)).join();
  }

  // Queue a job; false (and the job is dropped, cancelling its handle) after shutdown.
  virtual bool submit_async(std::function<void()> job) = 0;
  virtual bool submit_blocking(std::function<void()> job) = 0;

 private:
  template <class F>
  static auto package(F&& fn) {
    using R = std::invoke_result_t<std::decay_t<F>&>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
    JoinHandle<R> handle(task->get_future());
    std::function<void()> job = [task] { (*task)(); };
    return std::pair{std::move(job), std::move(handle)};
  }
};

}  // namespace tavrin::platform
