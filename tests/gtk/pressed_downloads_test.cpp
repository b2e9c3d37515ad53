// The rules by which a window's presses let its downloads start, on plain values: one
// download a press, the one its request asked for, whatever comes between.
#include "shell/gtk/pressed_downloads.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavrin::platform {
namespace {

using Press = PressedDownloads::Press;
using Request = PressedDownloads::Request;

constexpr char kFile[] = "https://hospital.tavrin.net/files/report";
constexpr char kOther[] = "https://hospital.tavrin.net/files/other";

Request followed(const std::string& url) { return Request{url, true, false, false, {}}; }
Request link(const std::string& url, bool gesture, bool top, bool pressed_there) {
  return Request{url, gesture, false, false, DownloadLinkClick{top, pressed_there}};
}

TEST(GtkPressedDownloadsRules, APressLetsTheDownloadItsRequestAskedForStart) {
  struct Case {
    const char* what;
    std::vector<Request> requests;  // after one press of `press`
    bool main_frame_answer;         // the server's answer to kFile, for the main frame's page
    bool frame_answer;              // ... or for a frame inside it
    Press press;
    bool person;
  };
  const Case cases[] = {
      {"a link followed", {followed(kFile)}, true, false, Press::Activates, true},
      {"a frame's file", {followed(kFile)}, false, true, Press::Activates, false},
      {"the second request of one press",
       {followed(kOther), followed(kFile)},
       true,
       false,
       Press::Activates,
       false},
      {"a download link pressed",
       {link(kFile, true, true, true)},
       false,
       false,
       Press::Activates,
       true},
      {"the page's link after a fetch",
       {link(kFile, false, true, true)},
       false,
       false,
       Press::Activates,
       true},
      {"a frame's link", {link(kFile, true, false, true)}, false, false, Press::Activates, false},
      {"the page's link after a press in a frame",
       {link(kFile, true, true, false)},
       false,
       false,
       Press::Activates,
       false},
      {"a request no press began",
       {Request{kFile, false, false, false, {}}},
       true,
       false,
       Press::Activates,
       false},
      {"Return in a field sends its form",
       {Request{kFile, true, false, true, {}}},
       true,
       false,
       Press::Submits,
       true},
      {"Return in a field and the page's request",
       {followed(kFile)},
       true,
       false,
       Press::Submits,
       false},
      {"Return in a field and the page's link",
       {link(kFile, true, true, true)},
       false,
       false,
       Press::Submits,
       false},
      {"sent on by the server",
       {followed(kOther), Request{kFile, true, true, false, {}}},
       true,
       false,
       Press::Activates,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PressedDownloads pressed;
    pressed.pressed(c.press);
    for (const Request& r : c.requests) pressed.requested(r);
    if (c.main_frame_answer) pressed.answered(kFile, true);
    if (c.frame_answer) pressed.answered(kFile, false);
    EXPECT_EQ(pressed.take(kFile), c.person);
    EXPECT_FALSE(pressed.take(kFile)) << "a second download of the same press";
  }
}

TEST(GtkPressedDownloadsRules, TheBindingOutlastsLaterPressesButNotThePage) {
  // The person presses on, and the page makes requests of its own, while the server works.
  PressedDownloads waiting;
  waiting.pressed(Press::Activates);
  waiting.requested(followed(kFile));
  waiting.pressed(Press::Activates);
  waiting.requested(Request{kOther, false, false, false, {}});
  waiting.pressed(Press::Activates);
  waiting.answered(kFile, true);
  EXPECT_TRUE(waiting.take(kFile));
  // The last press is still there for what it asks.
  waiting.requested(followed(kOther));
  waiting.answered(kOther, true);
  EXPECT_TRUE(waiting.take(kOther));

  // A press belongs to the page it was made on.
  PressedDownloads left;
  left.pressed(Press::Activates);
  left.page_changed();
  left.requested(followed(kFile));
  left.answered(kFile, true);
  EXPECT_FALSE(left.take(kFile));
}

}  // namespace
}  // namespace tavrin::platform
