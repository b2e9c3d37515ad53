// Clocks for the hub's time rules: a manual one whose sleeps pass at once, and one that runs
// faster than real time so that real child processes keep up with it.
#pragma once

#include <chrono>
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
