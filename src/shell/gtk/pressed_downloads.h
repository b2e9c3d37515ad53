// Which downloads of a window a person asked for. Each press in the window's web view lets one
// request through, the first that asks for it: a navigation of the page or of a frame inside it
// that WebKit runs for the press's events, the form a Return in a text field sends, a download
// link the page script saw a person click, a new window. That request's own download, and no
// other, is the person's. The request is followed through its own load, whose redirects count
// for it alone, however long its server takes; it ends when that load ends, however it ends (a
// page shown, no content, an error, a cancel, another navigation of its frame, a download started
// or refused). A later request to the address a press's request now asks for ends it too: the two
// answers could not be told apart. A window opened for a press carries it to its first request.
// Plain values only, so that the rules can be tried without a web view. Main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::platform {

// A click on a link, as the page script in its frame told it: every click on a link with the
// download attribute, and a person's click on any link inside a frame.
struct LinkClick {
  bool download = false;  // the link has the download attribute
  bool in_top_frame = false;
  // A person pressed in that very document since it last clicked a download link.
  bool pressed_there = false;
  // The click itself was a person's (a trusted event), in that document.
  bool trusted = false;
};

// WebKit makes an answer a download when its Content-Disposition names the type "attachment",
// whatever its case, its parameters or its status.
bool is_attachment(std::string_view content_disposition);

class PressedDownloads {
 public:
  enum class Press {
    // A mouse's first or middle button, a touch, Return or space on a focused control.
    Activates,
    // Return in a text field: it asks for the form it sends, nothing else.
    Submits,
  };
  // A request of the page, of a frame inside it, or for a new window.
  struct Request {
    std::string url;
    bool user_gesture = false;  // WebKit runs it for a press's events
    bool redirect = false;      // the server sent an earlier request on to this address
    bool form_submission = false;
    std::optional<LinkClick> link;
  };
  // One load of the web view, as the shell numbers them.
  using LoadId = std::uint64_t;

  void pressed(Press kind);
  // The page script of a frame inside the page saw the latest press: it belongs to that frame,
  // not to the page (WebKit runs a frame's message to the page as the press's too).
  void landed_in_frame();
  // This window was opened for a press elsewhere: its first request, to `url`, carries it.
  void carry(std::string url);
  // As a request is asked about, before anything is decided: true when it takes the press (a
  // window it opens then carries it).
  bool take_press(const Request& request);
  // The request asked about goes on in this window, loaded or as a download; `took` is what
  // take_press said of it.
  void goes_on(const Request& request, bool took);
  // A load of `url` starts: the id to follow it by when it is a press's request.
  std::optional<LoadId> load_started(std::string_view url);
  // The server sent the load on to `url`.
  void load_redirected(LoadId load, std::string_view url);
  // The answer to `url` came, for the main frame's page or for a frame; `attachment` when it is
  // a download.
  void answered(std::string_view url, bool attachment, bool main_frame);
  // The load failed or finished.
  void load_ended(LoadId load);
  // A download of `url` starts: true when it is the person's, which ends its request.
  bool take(std::string_view url);
  // Another document committed in the main frame: what was pressed in the old one is gone.
  void page_changed();

 private:
  struct Asked {
    std::string url;              // the address it asks for now, after its redirects
    std::optional<LoadId> load;   // its load, once started
    bool link = false;            // a download link: WebKit may download it with no load
    bool main_frame_only = true;  // only the main frame's answer is the person's
    bool downloads = false;       // its answer is a download
  };
  struct Pressed {
    Press kind = Press::Activates;
    bool in_frame = false;
  };
  std::optional<Pressed> press_;        // the latest press, until a request takes it
  std::optional<std::string> carried_;  // the press this window was opened for
  std::vector<Asked> asked_;            // requests that presses began, oldest first
  LoadId next_load_ = 1;
};

}  // namespace tavrin::platform
