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

namespace tavrin::platform {

class Window;

struct WindowEvent {
  enum class Kind { Destroyed };
  Kind kind = Kind::Destroyed;
};

// Everything a window is built from. Sizes are logical pixels of the web view, the window's
// content below its menu bar.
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
  // Opened for a person's press elsewhere: the window's first request, to `url` (for a window a
  // page asked for, the address WebKit loads in it), carries that press and its one download.
  bool opened_by_person = false;
  // Website data of its own that keeps nothing: cookies and storage in memory, shared with no
  // other window and gone with this one; no cache that a load could be answered from, no
  // service or shared worker, no proxy between it and the network.
  bool keeps_no_data = false;

  // Main-thread callbacks of the web view.
  std::function<void(Window&, const PageLoad&)> on_page_load;
  // The main frame's page did not load: what shows instead (without it, the web view's own
  // error page).
  std::function<LoadFailedAnswer(Window&, const LoadFailure&)> on_load_failed;
  std::function<void(Window&, std::string_view title)> on_page_title;
  // Asked before every navigation of the page and of its frames: Use lets it load. Without it
  // everything loads. `<a download>` of a blob: or data: address arrives as such a navigation
  // (`asks_download`); Download hands it to on_download instead, and without on_download it is
  // left like Ignore.
  std::function<NavigationVerdict(Window&, const NavigationRequest&)> on_navigation;
  // A page's request for a new window: the window to build for it, or none to refuse (the
  // page's open call then gives null). The window is built at once on a web view related to
  // the opener's, so the page gets it as the result of its open call; WebKit loads the
  // requested address into it (`url` of the answer is not loaded), under the new window's own
  // navigation handler. Without it no page opens a window.
  std::function<std::optional<WindowSpec>(Window&, const NewWindowRequest&)> on_new_window;
  // Started: true lets the download go on to `destination`, which the handler may replace;
  // false cancels it, and no finished event follows. Finished: the answer is ignored; it comes
  // once for each download that was let go on. Without it every download is cancelled.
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

}  // namespace tavrin::platform
