#include "shell/gtk/pressed_downloads.h"

#include <algorithm>

#include "util/ascii.h"

namespace tavrin::platform {
namespace {

// Requests that presses began and that have not ended; each took a press, so only a person's
// pressing grows this, and the oldest goes first.
constexpr std::size_t kKept = 8;

bool link_asks(const LinkClick& link) {
  // A download link: the page's answer to a press in it, at once or after a fetch; a frame's
  // only when the person clicked it there. Never a link of one document after a press in
  // another. Any other link in a frame: the person's own click on it.
  if (!link.download) return !link.in_top_frame && link.trusted;
  return link.in_top_frame ? link.pressed_there : link.trusted;
}

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

}  // namespace

bool is_attachment(std::string_view content_disposition) {
  std::string_view type = content_disposition.substr(0, content_disposition.find(';'));
  while (!type.empty() && ascii_space(type.front())) type.remove_prefix(1);
  while (!type.empty() && ascii_space(type.back())) type.remove_suffix(1);
  return ascii_lower(type) == "attachment";
}

void PressedDownloads::pressed(Press kind) { press_ = Pressed{kind, false}; }

void PressedDownloads::landed_in_frame() {
  if (press_) press_->in_frame = true;
}

void PressedDownloads::carry(std::string url) { carried_ = std::move(url); }

bool PressedDownloads::take_press(const Request& request) {
  if (carried_) {
    // Only the first request of the window, the one its opener asked for.
    const bool first = !request.redirect && *carried_ == request.url;
    carried_.reset();
    if (first) return true;
  }
  if (!press_ || request.redirect) return false;
  bool asked = false;
  if (request.link) {
    asked = press_->kind == Press::Activates && link_asks(*request.link);
  } else {
    // Begun while WebKit ran the press's events: a link followed, a page that sends itself on,
    // a window opened. Return in a text field asks only for the form it sends.
    asked = !press_->in_frame && request.user_gesture &&
            (press_->kind == Press::Activates || request.form_submission);
  }
  if (asked) press_.reset();
  return asked;
}

void PressedDownloads::goes_on(const Request& request, bool took) {
  // Another request for the same address: its answer and the press's would look the same.
  std::erase_if(asked_, [&](const Asked& a) { return a.url == request.url; });
  if (!took) return;
  // What the page itself asked for is the person's when it comes to the page; a frame's request
  // only when the person clicked its link in a frame.
  const bool download_link = request.link && request.link->download;
  const bool frame_link = request.link && !request.link->in_top_frame;
  asked_.push_back(Asked{request.url, std::nullopt, download_link, !frame_link, false});
  if (asked_.size() > kKept) asked_.erase(asked_.begin());
}

std::optional<PressedDownloads::LoadId> PressedDownloads::load_started(std::string_view url) {
  for (Asked& a : asked_) {
    if (a.load || a.url != url) continue;
    a.load = next_load_++;
    return a.load;
  }
  return std::nullopt;
}

void PressedDownloads::load_redirected(LoadId load, std::string_view url) {
  for (Asked& a : asked_)
    if (a.load == load) a.url = url;
}

void PressedDownloads::answered(std::string_view url, bool attachment, bool main_frame) {
  const auto it = std::find_if(asked_.begin(), asked_.end(), [&](const Asked& a) {
    return a.load && !a.downloads && a.url == url;
  });
  if (it == asked_.end()) return;
  // A page, no content, an error page: its request is over. A download waits to be taken: in
  // a frame WebKit ends the load before it starts the download.
  if (attachment && (main_frame || !it->main_frame_only)) {
    it->downloads = true;
  } else {
    asked_.erase(it);
  }
}

void PressedDownloads::load_ended(LoadId load) {
  std::erase_if(asked_, [&](const Asked& a) { return a.load == load && !a.downloads; });
}

bool PressedDownloads::take(std::string_view url) {
  const auto it = std::find_if(asked_.begin(), asked_.end(), [&](const Asked& a) {
    return a.url == url && (a.downloads || (a.link && !a.load));
  });
  if (it == asked_.end()) return false;
  asked_.erase(it);
  return true;
}

void PressedDownloads::page_changed() {
  press_.reset();
  carried_.reset();
  asked_.clear();
}

}  // namespace tavrin::platform
