// Whether a person's press on a pairing link in a page's top frame asks for this navigation. The
// page script tells of each link a person clicks, in any frame, before WebKit asks about what
// the click starts; the click counts only for the navigation or new window it starts at once,
// and is gone after it, whether or not that request went anywhere. Plain values only, so that
// the rule can be tried without a web view. Main thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavrin::platform {

class PressedPairingLink {
 public:
  // A person clicked a pairing link to `url` in a top frame.
  void clicked(std::string url);
  // A person clicked another link, or the click's turn is over: what it started has been asked.
  void forget();
  // A navigation is asked about: true when the pressed pairing link started it. A person's link
  // navigation uses the click up, whatever it asks for.
  bool take(std::string_view url, bool user_gesture, bool link_click, bool redirect);
  // A new window is asked for: a click that started it is used up by it.
  void new_window_asked();

 private:
  std::optional<std::string> link_;
};

}  // namespace tavrin::platform
