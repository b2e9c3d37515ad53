/*
 * Supplies one process-wide Clock that reads std::chrono::steady_clock and really sleeps the
 * calling thread, kept in a function-local static.
 */
#include "util/clock.h"

#include <thread>

namespace tavrin {
namespace {

class SteadyClock final : public Clock {
 public:
  time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(duration d) override { std::this_thread::sleep_for(d); }
};

}  // namespace

Clock& steady_clock() {
  static SteadyClock clock;
  return clock;
}

}  // namespace tavrin
