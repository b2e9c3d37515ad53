// Clocks for the time rules: a manual one whose sleeps pass at once, a stepped one that moves
// only when the test moves it, and one that runs faster than real time so that real child
// processes keep up with it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "util/clock.h"

namespace tavrin::test {

class ManualClock final : public Clock {
 public:
  time_point now() override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void sleep_for(duration d) override {
    std::function<void(duration)> hook;
    {
      std::lock_guard lock(mutex_);
      now_ += d;
      slept_ += d;
      hook = on_sleep_;
    }
    if (hook) hook(d);
  }
  void advance(duration d) {
    std::lock_guard lock(mutex_);
    now_ += d;
  }
  duration slept() {
    std::lock_guard lock(mutex_);
    return slept_;
  }
  // Called after every sleep, on the sleeping thread.
  void on_sleep(std::function<void(duration)> hook) {
    std::lock_guard lock(mutex_);
    on_sleep_ = std::move(hook);
  }

 private:
  std::mutex mutex_;
  time_point now_ = std::chrono::steady_clock::now();
  duration slept_{};
  std::function<void(duration)> on_sleep_;
};

// Time moves only when the test moves it: a sleep ends once the clock has been advanced past
// its end, or at once after let_go().
class SteppedClock final : public Clock {
 public:
  time_point now() override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void sleep_for(duration d) override {
    std::unique_lock lock(mutex_);
    const time_point end = now_ + d;
    ++asleep_;
    moved_.wait(lock, [&] { return free_ || now_ >= end; });
    --asleep_;
    ++wakeups_;
  }
  void advance(duration d) {
    {
      std::lock_guard lock(mutex_);
      now_ += d;
    }
    moved_.notify_all();
  }
  void let_go() {
    {
      std::lock_guard lock(mutex_);
      free_ = true;
    }
    moved_.notify_all();
  }
  int asleep() {
    std::lock_guard lock(mutex_);
    return asleep_;
  }
  int wakeups() {
    std::lock_guard lock(mutex_);
    return wakeups_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable moved_;
  time_point now_ = std::chrono::steady_clock::now();
  int asleep_ = 0;
  int wakeups_ = 0;
  bool free_ = false;
};

// Time passes `factor` times faster than on the steady clock.
class FastClock final : public Clock {
 public:
  explicit FastClock(int factor) : factor_(factor) {}
  time_point now() override {
    const auto real = std::chrono::steady_clock::now();
    return origin_ + (real - origin_) * factor_;
  }
  void sleep_for(duration d) override { std::this_thread::sleep_for(d / factor_); }

 private:
  const int factor_;
  const time_point origin_ = std::chrono::steady_clock::now();
};

}  // namespace tavrin::test
