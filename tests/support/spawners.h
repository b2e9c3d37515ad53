// The spawners the hub's tests hand to the code under test: the real Linux one, and one that
// runs everything through it except the programs it is told to refuse.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "shell/keep_awake.h"
#include "shell/linux/linux_spawner.h"

namespace tavrin::test {

inline std::shared_ptr<platform::Spawner> linux_spawner() {
  return std::make_shared<LinuxSpawner>();
}

// Refuses to spawn the commands `refused` picks, with `error` as the system's text, and counts
// the refusals; every other command is really run.
class RefusingSpawner final : public platform::Spawner {
 public:
  RefusingSpawner(std::function<bool(const Command&)> refused, std::string error)
      : refused_(std::move(refused)), error_(std::move(error)) {}

  using Spawner::run_to_end;
  Result<std::unique_ptr<platform::Child>> spawn(Command& command) override {
    if (refused_(command)) {
      const std::lock_guard lock(mutex_);
      ++refusals_;
      return unexpected(error_);
    }
    return real_.spawn(command);
  }
  Result<Output> run_to_end(Command command, Clock& clock, const std::function<bool()>& abandon,
                            std::chrono::milliseconds grace) override {
    if (refused_(command)) return unexpected(error_);
    return real_.run_to_end(std::move(command), clock, abandon, grace);
  }
  bool runs_program(pid_t pid, std::string_view program) override {
    return real_.runs_program(pid, program);
  }
  bool has_ended(pid_t pid) override { return real_.has_ended(pid); }
  bool leads_group(pid_t pid) override { return real_.leads_group(pid); }
  bool group_running(pid_t pgid) override { return real_.group_running(pgid); }
  void signal_process(pid_t pid, int sig) override { real_.signal_process(pid, sig); }
  void signal_group(pid_t pgid, int sig) override { real_.signal_group(pgid, sig); }
  Result<std::string> running_executable() override { return real_.running_executable(); }
  KeepAwake keep_awake(pid_t app_pid) override { return real_.keep_awake(app_pid); }
  int refusals() const {
    const std::lock_guard lock(mutex_);
    return refusals_;
  }

 private:
  const std::function<bool(const Command&)> refused_;
  const std::string error_;
  LinuxSpawner real_;
  mutable std::mutex mutex_;
  int refusals_ = 0;
};

}  // namespace tavrin::test
