// Small timing helpers of the benchmarks: the median of several timed batches, in the calling
// thread's CPU time, so that other work on a shared machine does not count.
#pragma once

#include <time.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace tavrin::bench {

inline constexpr int kBatches = 7;

// Seconds of CPU time this thread has used.
inline double thread_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Median seconds per call of `run` over kBatches batches of about `calls` calls each; fewer
// when a single call is slow, so that a slow case (as before a fix) still ends in seconds.
template <typename Run>
double seconds_per_call(std::size_t calls, Run&& run) {
  const double once = thread_seconds();
  run(std::size_t{0});
  const double first = thread_seconds() - once;
  int batches = kBatches;
  if (first > 0.01) calls = std::max<std::size_t>(1, static_cast<std::size_t>(0.05 / first));
  if (first > 0.5) batches = 1;
  std::vector<double> per_call;
  for (int b = 0; b < batches; ++b) {
    const double start = thread_seconds();
    for (std::size_t i = 0; i < calls; ++i) run(i);
    per_call.push_back((thread_seconds() - start) / static_cast<double>(calls));
  }
  std::sort(per_call.begin(), per_call.end());
  return per_call[per_call.size() / 2];
}

// Keeps the compiler from dropping a computed value.
template <typename T>
void keep(const T& value) {
  asm volatile("" : : "r,m"(value) : "memory");
}

}  // namespace tavrin::bench
