// Page commands: a call of the page's invoke function, once the shell has checked that the
// build grants the command to the calling window and page.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "util/result.h"

namespace tavrin::platform {

class App;
class Window;

class Invocation {
 public:
  virtual ~Invocation() = default;
  virtual const std::string& command() const = 0;
  // The window whose page called.
  virtual std::shared_ptr<Window> window() const = 0;
  // A text argument; an error carries the shell's own refusal, already sent to the page.
  virtual Result<std::string, std::string> string_arg(std::string_view key) = 0;
  // Settle the page's promise, from any thread, once: a JSON value, or an error message.
  virtual void resolve(std::string json_value) = 0;
  virtual void reject(std::string message) = 0;
};

// Whether the build grants `command` to a page of the window `window_label`; the page is a
// built-in page in the window's main frame when `builtin_main_frame` is set. Called on the
// main thread before the handler sees a call; a refused call never reaches it.
using CommandFilter = std::function<bool(std::string_view command, std::string_view window_label,
                                         bool builtin_main_frame)>;

// Called on the main thread; true when the command is the handler's (it then settles the call
// itself), false to let the shell reject it as unknown.
using InvokeHandler =
    std::function<bool(App&, std::string_view command, std::shared_ptr<Invocation> call)>;

}  // namespace tavrin::platform
