// Which downloads of a window a person asked for. Each press in the window's web view lets one
// download start: the one of the request that began from the press (the navigation WebKit
// turns into a download, a download link), however long its server takes to answer; or, when
// the page answers the press later (a fetch first), the first download link it then clicks in
// its top frame. A download of a frame inside the page is never the person's: WebKitGTK does
// not say in which frame a press landed, only which frame a response or a link is for.
// Plain values only, so that the rules can be tried without a web view. Main thread.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::platform {

// A click on a link with the download attribute, as the page script in its frame told it.
struct DownloadLinkClick {
  bool in_top_frame = false;
  // A person pressed in that very document since it last clicked such a link.
  bool pressed_there = false;
};

class PressedDownloads {
 public:
  enum class Press {
    // A mouse's first or middle button, a touch, Return or space on a focused control.
    Activates,
    // Return in a text field: it asks for the form it sends, nothing else.
    Submits,
  };
  // A navigation of the page or of a frame inside it that goes on, loaded or as a download.
  struct Request {
    std::string url;
    bool user_gesture = false;  // WebKit runs it for a press's events
    bool redirect = false;      // the server sent an earlier request on to this address
    bool form_submission = false;
    std::optional<DownloadLinkClick> link;
  };

  void pressed(Press kind);
  void requested(const Request& request);
  // A response to `url` arrived, for the main frame's page or for a frame inside it.
  void answered(std::string_view url, bool main_frame);
  // A download of `url` starts: true when it is the person's, which uses up what let it.
  bool take(std::string_view url);
  // Another document committed in the main frame: what was pressed in the old one is gone.
  void page_changed();

 private:
  struct Asked {
    std::vector<std::string> urls;  // the request's address and those it was sent on to
    bool link_in_top_frame = false;
    std::vector<std::string> main_frame_answers;
    std::vector<std::string> frame_answers;
  };
  std::optional<Press> press_;  // the latest press, until a request takes it
  std::deque<Asked> asked_;     // requests that presses began, oldest first
};

}  // namespace tavrin::platform
