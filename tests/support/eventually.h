// The tests' one way of waiting for something another thread or process does: poll a condition
// until it holds or a time limit passes.
#pragma once

#include <chrono>
#include <thread>

namespace tavrin::test {

// True as soon as `condition` holds; false when it still does not after `limit`.
template <class F>
bool eventually(F&& condition, std::chrono::milliseconds limit = std::chrono::seconds(10),
                std::chrono::milliseconds every = std::chrono::milliseconds(5)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(every);
  }
  return condition();
}

}  // namespace tavrin::test
