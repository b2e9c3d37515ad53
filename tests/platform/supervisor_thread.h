// The hub's supervisor on a thread of its own, as the program runs it.
#pragma once

#include <atomic>
#include <thread>
#include <utility>

#include "core/hub/supervisor.h"

namespace tavrin::test {

// Started with its configuration; stopped through the configuration's flag and joined when it
// goes, at the latest.
class SupervisorThread {
 public:
  explicit SupervisorThread(hub::SupervisorConfig config)
      : stop_(config.stop),
        thread_([config = std::move(config)]() mutable { hub::supervise(std::move(config)); }) {}
  SupervisorThread(const SupervisorThread&) = delete;
  SupervisorThread& operator=(const SupervisorThread&) = delete;
  ~SupervisorThread() {
    stop_->store(true);
    join();
  }

  // Waits for a supervisor that something else stops.
  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  hub::StopFlag stop_;
  std::thread thread_;
};

}  // namespace tavrin::test
