#include "shell/gtk/pressed_downloads.h"

#include <algorithm>

namespace tavrin::platform {
namespace {

// Requests that presses began and that are still waiting for their answer; each took a
// press, so only a person's pressing grows this, and the oldest goes first.
constexpr std::size_t kKept = 8;

bool holds(const std::vector<std::string>& urls, std::string_view url) {
  return std::find(urls.begin(), urls.end(), url) != urls.end();
}

}  // namespace

void PressedDownloads::pressed(Press kind) { press_ = kind; }

void PressedDownloads::requested(const Request& request) {
  if (request.redirect) {
    // WebKit does not say which request the server sent on: the newest one still waiting for
    // an answer, which is the one a person is waiting for.
    for (auto it = asked_.rbegin(); it != asked_.rend(); ++it) {
      if (!it->main_frame_answers.empty() || !it->frame_answers.empty()) continue;
      it->urls.push_back(request.url);
      return;
    }
    return;
  }
  if (!press_) return;
  bool asked = false;
  if (request.link) {
    // The page script says where the link is and whether the person pressed in that document:
    // the page's answer to a press on it, at once or after a fetch; not a frame's link, nor a
    // link of the page after a press in one of its frames.
    asked =
        *press_ == Press::Activates && request.link->in_top_frame && request.link->pressed_there;
  } else {
    // Begun while WebKit ran the press's events: a link followed, a page that sends itself on.
    // Return in a text field asks only for the form it sends.
    asked = request.user_gesture && (*press_ == Press::Activates || request.form_submission);
  }
  if (!asked) return;
  press_.reset();
  asked_.push_back(Asked{{request.url}, request.link.has_value(), {}, {}});
  while (asked_.size() > kKept) asked_.pop_front();
}

void PressedDownloads::answered(std::string_view url, bool main_frame) {
  for (auto it = asked_.rbegin(); it != asked_.rend(); ++it) {
    if (!holds(it->urls, url)) continue;
    (main_frame ? it->main_frame_answers : it->frame_answers).emplace_back(url);
    return;
  }
}

bool PressedDownloads::take(std::string_view url) {
  for (auto it = asked_.begin(); it != asked_.end(); ++it) {
    if (!holds(it->urls, url)) continue;
    // The main frame's answer; or a link's download that WebKit starts without one.
    const bool main = holds(it->main_frame_answers, url);
    const bool unanswered = !holds(it->frame_answers, url);
    if (!main && !(unanswered && it->link_in_top_frame)) continue;
    asked_.erase(it);
    return true;
  }
  return false;
}

void PressedDownloads::page_changed() {
  press_.reset();
  asked_.clear();
}

}  // namespace tavrin::platform
