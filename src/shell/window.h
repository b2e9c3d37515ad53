// A web-view window, known by its label. Every call may come from any thread: the shell runs
// it on the main thread and waits for it. A closed window's calls fail.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/web_view.h"
#include "util/result.h"

namespace tavrin::shell {

class Window;

struct WindowEvent {
  enum class Kind { Destroyed };
  Kind kind = Kind::Destroyed;
};

// Everything a window is built from. Sizes are logical pixels of the window's content.
struct WindowSpec {
  std::string label;  // unique among open windows; letters, digits and - / : _
  std::string url;    // the first address
  std::string title;
  Size inner_size{800, 600};
  std::optional<Size> min_inner_size;
  std::optional<Position> position;  // wins over `centered`
  bool centered = false;
  bool visible = true;
  std::string user_agent;  // empty: the web view's own

  // Main-thread callbacks of the web view.
  std::function<void(Window&, const PageLoad&)> on_page_load;
  std::function<void(Window&, std::string_view title)> on_page_title;
  // Navigation, new-window and download handlers: true lets the request go on. For a new
  // window the answer is the window to build (next to the opener) or none to refuse. Not
  // offered yet: a spec that sets one of them is refused by build_window.
  std::function<bool(Window&, const NavigationRequest&)> on_navigation;
  std::function<std::optional<WindowSpec>(Window&, const NewWindowRequest&)> on_new_window;
  std::function<bool(Window&, DownloadEvent&)> on_download;
};

class Window {
 public:
  virtual ~Window() = default;

  virtual const std::string& label() const = 0;
  virtual Result<void, std::string> show() = 0;
  virtual Result<void, std::string> set_focus() = 0;
  virtual Result<void, std::string> unminimize() = 0;
  // Closes the window as the user would.
  virtual Result<void, std::string> close() = 0;
  virtual Result<bool, std::string> is_focused() = 0;
  virtual Result<std::string, std::string> title() = 0;
  virtual Result<void, std::string> set_title(std::string_view title) = 0;
  // The web view's current address.
  virtual Result<std::string, std::string> url() = 0;
  virtual Result<void, std::string> navigate(std::string_view url) = 0;
  virtual Result<void, std::string> reload() = 0;
  // Runs a script in the page; its result is not waited for.
  virtual Result<void, std::string> eval_js(std::string_view script) = 0;
  virtual Result<void, std::string> set_zoom(double factor) = 0;
  // Opens the print dialog for the page.
  virtual Result<void, std::string> print() = 0;
  // Adds a handler of the window's events, called on the main thread.
  virtual Result<void, std::string> on_window_event(std::function<void(const WindowEvent&)> fn) = 0;
};

}  // namespace tavrin::shell
