// A monotonic clock and a way to sleep, so that back-off, grace periods and polls can be
// driven by a test clock instead of minutes of real waiting.
#pragma once

#include <chrono>

namespace tavrin {

class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::steady_clock::duration;

  virtual ~Clock() = default;
  virtual time_point now() = 0;
  virtual void sleep_for(duration d) = 0;
};

// The process's steady clock with real sleeps.
Clock& steady_clock();

}  // namespace tavrin
