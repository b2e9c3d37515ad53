// The application handle that the shell hands to every handler. It lives until the process
// ends, so handlers and tasks may keep a reference to it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "shell/state_registry.h"
#include "shell/task_runtime.h"
#include "shell/window.h"
#include "util/result.h"

namespace tavrin::platform {

struct Services;

struct Icon {
  unsigned width = 0;
  unsigned height = 0;
  std::vector<unsigned char> rgba;  // width * height * 4 bytes, rows top to bottom
};

// An icon's pixels that live as long as the program (compiled into it), in RGBA as Icon's.
struct IconPixels {
  unsigned width = 0;
  unsigned height = 0;
  std::string_view rgba;
};

// Regular: the program shows in the task switcher with its windows. Accessory: it lives in the
// tray only. Linux has no such switch: the shell only remembers the choice.
enum class ActivationPolicy { Regular, Accessory };

class App {
 public:
  virtual ~App() = default;

  // Managed state of the program's own: one value per type for the life of the app.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    return states().template manage<T>(std::move(value));
  }
  template <class T>
  std::shared_ptr<T> try_state() {
    return states().template try_get<T>();
  }
  // A state that was never managed is a broken invariant: the process ends.
  template <class T>
  T& state() {
    const auto value = try_state<T>();
    if (!value) {
      std::fprintf(stderr, "state() called before manage() for %s\n", typeid(T).name());
      std::abort();
    }
    return *value;
  }
  virtual StateRegistry& states() = 0;

  // The platform's services (shell/services.h), filled before the setup step and fixed from
  // then on.
  virtual const Services& services() const = 0;

  // The main thread runs the event loop and every window call.
  virtual bool is_main_thread() const = 0;
  // Runs `fn` on the main thread and waits for it; inline when called there. An error when
  // the event loop has ended before `fn` could run.
  virtual Result<void, std::string> run_on_main(std::function<void()> fn) = 0;
  // Queues `fn` for the main thread, also when called there; false once the loop has ended.
  virtual bool post_to_main(std::function<void()> fn) = 0;
  virtual TaskRuntime& tasks() = 0;

  // Asks the event loop to end: an exit request with `code`, then the exit event, then the
  // process ends with `code`. When the request cannot be delivered (the loop has ended), the
  // shell cleans up and ends the process at once.
  virtual void exit(int code) = 0;
  // The same with kRestartExitCode, after which the program starts again with the same
  // arguments. Off the main thread the call waits and returns only when the request was
  // refused; on the main thread it is queued and returns.
  virtual void restart() = 0;

  virtual Result<std::shared_ptr<Window>, std::string> build_window(WindowSpec params) = 0;
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;
  // Labels of the open windows, oldest first.
  virtual std::vector<std::string> window_labels() = 0;

  virtual std::optional<Icon> default_window_icon() const = 0;
  virtual Result<void, std::string> set_activation_policy(ActivationPolicy policy) = 0;
  virtual ActivationPolicy activation_policy() const = 0;
};

}  // namespace tavrin::platform
