// What a web view reports to the program's handlers: plain copies of WebKit's requests, so
// that the decisions stay pure functions of plain values.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "url/url.h"

namespace tavrin::platform {

struct Size {
  double width = 0;
  double height = 0;
};

struct Position {
  double x = 0;
  double y = 0;
};

// A page starts loading, its document takes the main frame's place, or it finishes loading.
struct PageLoad {
  enum class Stage { Started, Committed, Finished };
  Stage stage = Stage::Started;
  std::string url;
  // Finished: the page did not load; what shows is the web view's own error page.
  bool failed = false;
};

// The main frame's page did not load. Network: the address could not be fetched (no connection,
// no answer, a connection cut, a certificate refused); Stopped: the load was cancelled or
// replaced, or a navigation decision refused it; Other: anything else (an unknown scheme, a
// missing file).
struct LoadFailure {
  enum class Cause { Network, Stopped, Other };
  std::string url;
  Cause cause = Cause::Other;
  // The page that last committed in the main frame, which still shows when the failed load had
  // not committed: empty when none has.
  std::string showing;
};

// What shows after a main-frame load failed: the web view's own error page; the page that showed
// before, left as it is (its scripts go on running); or another address, loaded in its place.
struct LoadFailedAnswer {
  enum class Kind { ErrorPage, KeepShowing, Load };
  Kind kind = Kind::ErrorPage;
  std::string address;  // Load only
};

// A navigation of the web view's main frame or of a frame inside its page, to be allowed or
// refused.
struct NavigationRequest {
  std::string url;
  // The address parsed once, by the shell; none when the parser refuses it.
  std::optional<url::Url> parsed;
  bool is_link_click = false;
  bool is_user_gesture = false;
  bool is_redirect = false;
  // A trusted click on a link to this very address in the page's top frame started it.
  bool pressed_in_top_frame = false;
  // A click on a link with the download attribute: only such a link to a blob: or data: address
  // that the handler refuses becomes a download.
  bool asks_download = false;
  // It took a person's press in the window: a window it opens carries that press's download.
  bool carries_press = false;
};

// What the window does with a navigation: loads it, takes it as a download instead, or leaves
// it (nothing of it loads).
enum class NavigationVerdict { Use, Download, Ignore };

// A page asks for a new window (a link with a target, a script's window open). Size and place
// are given when the page's request names them at the time of asking; WebKitGTK names them only
// once the window exists, and the shell then sizes and places the new window itself.
struct NewWindowRequest {
  std::string url;
  std::optional<Size> size;
  std::optional<Position> position;
  bool is_user_gesture = false;
  // It took a person's press in the opener: the window it opens carries that press's download.
  bool carries_press = false;
};

// A download starts (the handler may replace `destination`, and answers go on or cancel) or
// finishes.
struct DownloadEvent {
  enum class Kind { Started, Finished };
  // Started: the person, when a press in the download's window (a mouse button, a touch, or a
  // key that activates a control) asked for it: the request the press began, in the page or in
  // a frame, or a download link the page answered the press with; at most one download a
  // press, also through the windows it opened. Else the page on its own: a script's click is
  // no press.
  enum class Initiator { Page, Person };
  Kind kind = Kind::Started;
  Initiator initiator = Initiator::Page;
  std::string url;
  std::filesystem::path destination;                // Started: the proposed path
  std::optional<std::filesystem::path> saved_path;  // Finished: when the web view knows it
  bool success = false;                             // Finished
};

}  // namespace tavrin::platform
