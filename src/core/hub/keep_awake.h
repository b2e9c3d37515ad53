// The keep-awake child of a running hub. Ending it (replaced, dropped or stopped) kills and
// reaps the child.
#pragma once

#include <optional>

#include "core/hub/process.h"

namespace tavrin::hub {

class KeepAwake {
 public:
  KeepAwake() = default;  // holds nothing: the child could not be started
  explicit KeepAwake(Process child) : child_(std::move(child)) {}
  KeepAwake(KeepAwake&& other) noexcept : child_(std::move(other.child_)) { other.child_.reset(); }
  KeepAwake& operator=(KeepAwake&& other) noexcept {
    if (this != &other) {
      end();
      child_ = std::move(other.child_);
      other.child_.reset();
    }
    return *this;
  }
  ~KeepAwake() { end(); }

  bool holds_child() const { return child_.has_value(); }
  std::optional<pid_t> pid() const {
    return child_ ? std::optional<pid_t>(child_->pid()) : std::nullopt;
  }
  // SIGKILL, reap, close its pipes; errors are ignored.
  void end();

 private:
  std::optional<Process> child_;
};

inline void stop_keep_awake(KeepAwake& keep_awake) { keep_awake.end(); }

}  // namespace tavrin::hub
