// An elastic pool of worker threads: a job starts at once on an idle thread or on a new one
// (up to a limit); threads that stay idle for the keep-alive time end. Jobs here often wait
// for other work (a dialog, a sleep on the blocking pool), so a fixed-size pool could starve.
// Header-only so that fake shells in tests can run the same pool.
#pragma once

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace tavrin::platform {

class ThreadPool {
 public:
  ThreadPool(std::string name, std::size_t max_threads, std::chrono::milliseconds keep_alive)
      : state_(std::make_shared<State>()) {
    state_->name = std::move(name);
    state_->max_threads = max_threads == 0 ? 1 : max_threads;
    state_->keep_alive = keep_alive;
  }
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  ~ThreadPool() { shutdown(std::chrono::hours(1)); }

  // Queues a job. False, and the job is dropped, once the pool is shut down.
  bool submit(std::function<void()> job) {
    std::unique_lock lock(state_->mutex);
    if (state_->stopping) {
      lock.unlock();
      job = nullptr;  // dropped outside the lock: its captures may submit again
      return false;
    }
    state_->queue.push_back(std::move(job));
    if (state_->queue.size() <= state_->idle) {
      state_->work.notify_one();
    } else if (state_->threads < state_->max_threads) {
      ++state_->threads;
      start_thread(state_);
    }
    return true;
  }

  // Stops taking jobs, drops the queued ones and waits up to `grace` for running jobs to end.
  // True when every worker (but the calling one, when a job shuts its own pool) has ended.
  bool shutdown(std::chrono::milliseconds grace) {
    std::deque<std::function<void()>> dropped;
    {
      const std::lock_guard lock(state_->mutex);
      state_->stopping = true;
      dropped.swap(state_->queue);
    }
    state_->work.notify_all();
    dropped.clear();
    const std::size_t self = current_pool() == state_.get() ? 1 : 0;
    std::unique_lock lock(state_->mutex);
    return state_->ended.wait_for(lock, grace, [&] { return state_->threads <= self; });
  }

  std::size_t thread_count() const {
    const std::lock_guard lock(state_->mutex);
    return state_->threads;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable work;
    std::condition_variable ended;
    std::deque<std::function<void()>> queue;
    std::size_t threads = 0;
    std::size_t idle = 0;
    bool stopping = false;
    std::string name;
    std::size_t max_threads = 1;
    std::chrono::milliseconds keep_alive{0};
  };

  static const void*& current_pool() {
    thread_local const void* pool = nullptr;
    return pool;
  }

  // A thread that cannot be started is a broken invariant of the process.
  static void start_thread(const std::shared_ptr<State>& state) {
    try {
      std::thread([state] { work_loop(state); }).detach();
    } catch (const std::system_error& e) {
      std::fprintf(stderr, "unable to start a thread of %s: %s\n", state->name.c_str(), e.what());
      std::abort();
    }
  }

  static void work_loop(std::shared_ptr<State> state) {
    current_pool() = state.get();
    pthread_setname_np(pthread_self(), state->name.substr(0, 15).c_str());
    std::unique_lock lock(state->mutex);
    for (;;) {
      ++state->idle;
      const bool woken = state->work.wait_for(
          lock, state->keep_alive, [&] { return state->stopping || !state->queue.empty(); });
      --state->idle;
      if (!woken || state->stopping) break;
      std::function<void()> job = std::move(state->queue.front());
      state->queue.pop_front();
      lock.unlock();
      job();
      job = nullptr;
      lock.lock();
    }
    --state->threads;
    state->ended.notify_all();
  }

  std::shared_ptr<State> state_;
};

}  // namespace tavrin::platform
