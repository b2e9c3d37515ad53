// Runs that must turn red: run only by the fails-closed check (they are disabled here), which
// asserts that the test runner reports each of them as a failure.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "harness.h"

namespace tavrin::test {
namespace {

using platform::App;
using VoidResult = Result<void, std::string>;

// The loop outlives its limit; the test's task then asks for the exit it meant to ask for.
TEST(GtkFailsClosed, DISABLED_LoopPastItsLimit) {
  Harness h;
  h.builder().setup([](App& app) -> VoidResult {
    app.tasks().spawn([&app] {
      std::this_thread::sleep_for(std::chrono::seconds(3));
      app.exit(0);
    });
    return Ok{};
  });
  h.run({}, std::chrono::seconds(1));
  // Still inside the test while the late call comes.
  std::this_thread::sleep_for(std::chrono::seconds(3));
}

// A process that leaves in the middle of a test, with status 0.
TEST(GtkFailsClosed, DISABLED_EndsInTheMiddle) { ::_exit(0); }

}  // namespace
}  // namespace tavrin::test
