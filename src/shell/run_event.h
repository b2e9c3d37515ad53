// Life-cycle events of the event loop, as the run-event handler sees them.
#pragma once

#include <limits>
#include <optional>

namespace tavrin::platform {

// The exit code that an exit request carries when the program asked to restart.
inline constexpr int kRestartExitCode = std::numeric_limits<int>::max();

class RunEvent {
 public:
  enum class Kind {
    Exit,           // the event loop has ended; the process is about to end
    ExitRequested,  // something asks the loop to end; the handler may refuse
    Reopen,         // the program was opened again while it runs
  };

  static RunEvent exit() { return RunEvent(Kind::Exit, std::nullopt); }
  // `code` is absent when the request did not come from the program itself, as when the last
  // window has closed.
  static RunEvent exit_requested(std::optional<int> code) {
    return RunEvent(Kind::ExitRequested, code);
  }
  static RunEvent reopen() { return RunEvent(Kind::Reopen, std::nullopt); }

  Kind kind() const { return kind_; }
  std::optional<int> exit_code() const { return code_; }

  // Refuses an exit request; has no effect on other events.
  void prevent_exit() {
    if (kind_ == Kind::ExitRequested) prevented_ = true;
  }
  bool exit_prevented() const { return prevented_; }

 private:
  RunEvent(Kind kind, std::optional<int> code) : kind_(kind), code_(code) {}
  Kind kind_;
  std::optional<int> code_;
  bool prevented_ = false;
};

}  // namespace tavrin::platform
