// The rules by which a window's presses let its downloads start, on plain values: one
// download a press, the one its own request asked for, whatever comes between; the request's
// entry ends with its load, however that ends; and a pairing link's press counts for the one
// navigation it starts.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/gtk/pressed_downloads.h"
#include "shell/gtk/pressed_pairing_link.h"

namespace tavrin::platform {
namespace {

using Press = PressedDownloads::Press;
using Request = PressedDownloads::Request;

// kFile and kOther are two different addresses, so a press bound to one cannot be counted for the
// other's download; kHop is the first address of a load that a later redirected step sends on to
// kFile, and kSlow is a load that never answers in any case.
constexpr char kFile[] = "https://hospital.tavrin.net/files/report";
constexpr char kOther[] = "https://hospital.tavrin.net/files/other";
constexpr char kHop[] = "https://hospital.tavrin.net/hop";
constexpr char kSlow[] = "https://hospital.tavrin.net/slow";

// These helpers fill Request positionally: the address, three flags, then an empty link click;
// followed sets the first flag (the one link() calls gesture), by_page sets none, sent_on sets
// only the second and is paired with a redirected step, and form sets the first and third and is
// paired with Press::Submits.
Request followed(const std::string& url) { return Request{url, true, false, false, {}}; }
Request by_page(const std::string& url) { return Request{url, false, false, false, {}}; }
Request sent_on(const std::string& url) { return Request{url, false, true, false, {}}; }
Request form(const std::string& url) { return Request{url, true, false, true, {}}; }
// A link with the download attribute.
Request link(const std::string& url, bool gesture, bool top, bool pressed_there, bool trusted) {
  // The leading true is the download attribute; top, pressed_there and trusted follow, which lets
  // the cases tell the page's own link apart from a frame's, and a person's click apart from a
  // script's.
  return Request{url, gesture, false, false, LinkClick{true, top, pressed_there, trusted}};
}
// A person's click on a link inside a frame.
Request frame_link(const std::string& url) {
  // The first LinkClick field is false, so this is a plain link rather than a download link: the
  // press reaches its download only by way of a started load and a frame_answered step.
  return Request{url, true, false, false, LinkClick{false, false, true, true}};
}

// One thing that happens to a window, as its web view reports it.
struct Step {
  // run maps each kind to exactly one PressedDownloads call, except Asked, which makes two:
  // take_press and then goes_on.
  enum class Kind {
    Pressed,     // `press`
    InFrame,     // the page script of a frame saw the press land there
    Asked,       // `request` is asked about and goes on in the window
    Refused,     // `request` is asked about and goes nowhere in the window
    Carried,     // the window was opened for a press, to `url`
    // Each Started pushes one entry into run's loads vector, so Redirected and Ended name a load
    // by that index; an index that no Started made makes loads.at throw.
    Started,     // a load of `url` starts (numbered from 0 in the order of these)
    Redirected,  // load `load` is sent on to `url`
    Answered,    // the answer to `url` comes, for the main frame unless `frame`; `attachment`
    Ended,       // load `load` fails or finishes
    Committed,   // another document commits in the main frame
    Downloads,   // a download of `url` starts: `person` is what it should count as
  };
  Kind kind;
  // The helpers below build Steps by aggregate initialisation in field order, so reordering these
  // fields would quietly shift every helper's arguments into other fields.
  Press press = Press::Activates;
  Request request{};
  std::string url{};
  int load = 0;
  bool attachment = false;
  bool person = false;
  bool frame = false;
};

Step pressed(Press p = Press::Activates) { return {Step::Kind::Pressed, p}; }
Step in_frame() { return {Step::Kind::InFrame}; }
Step asked(Request r) { return {Step::Kind::Asked, {}, std::move(r)}; }
Step refused(Request r) { return {Step::Kind::Refused, {}, std::move(r)}; }
Step carried(std::string url) { return {Step::Kind::Carried, {}, {}, std::move(url)}; }
Step started(std::string url) { return {Step::Kind::Started, {}, {}, std::move(url)}; }
Step redirected(int load, std::string url) {
  return {Step::Kind::Redirected, {}, {}, std::move(url), load};
}
// attachment defaults to true; passing false models an answer that shows a page or has no content,
// after which the request's entry must be gone.
Step answered(std::string url, bool attachment = true) {
  return {Step::Kind::Answered, {}, {}, std::move(url), 0, attachment};
}
Step frame_answered(std::string url) {
  // The trailing true sets frame, so run reports this answer with the main-frame flag false.
  return {Step::Kind::Answered, {}, {}, std::move(url), 0, true, false, true};
}
Step ended(int load) { return {Step::Kind::Ended, {}, {}, {}, load}; }
Step committed() { return {Step::Kind::Committed}; }
Step downloads(std::string url, bool person) {
  // person holds the expected result of take, not an input.
  return {Step::Kind::Downloads, {}, {}, std::move(url), 0, false, person};
}

// A request followed to its attachment, which starts downloading.
std::vector<Step> to_file(const Request& r, bool person) {
  // When this request's load is the first Started of the case, it is load 0 for any later
  // ended(0).
  return {asked(r), started(r.url), answered(r.url), downloads(r.url, person)};
}

// A fresh PressedDownloads for each call, so no press or binding carries over from one case to the
// next.
void run(const std::vector<Step>& steps) {
  PressedDownloads pressed;
  // optional because load_started may return no id; a Redirected or Ended step on such a load is
  // then skipped instead of reported.
  std::vector<std::optional<PressedDownloads::LoadId>> loads;
  for (const Step& s : steps) {
    switch (s.kind) {
      case Step::Kind::Pressed:
        pressed.pressed(s.press);
        break;
      case Step::Kind::Asked:
        // take_press runs first and its answer is handed to goes_on, so the press is used up by
        // this request even when the result is false.
        pressed.goes_on(s.request, pressed.take_press(s.request));
        break;
      // Takes the press but never calls goes_on: the press is spent and nothing is bound, which is
      // why a later followed request in the same case expects false.
      case Step::Kind::Refused:
        (void)pressed.take_press(s.request);
        break;
      case Step::Kind::InFrame:
        pressed.landed_in_frame();
        break;
      case Step::Kind::Carried:
        pressed.carry(s.url);
        break;
      case Step::Kind::Started:
        loads.push_back(pressed.load_started(s.url));
        break;
      case Step::Kind::Redirected:
        if (loads.at(s.load)) pressed.load_redirected(*loads.at(s.load), s.url);
        break;
      case Step::Kind::Answered:
        // The third argument means the main frame, so it is the inverse of the step's frame flag.
        pressed.answered(s.url, s.attachment, !s.frame);
        break;
      case Step::Kind::Ended:
        if (loads.at(s.load)) pressed.load_ended(*loads.at(s.load));
        break;
      case Step::Kind::Committed:
        pressed.page_changed();
        break;
      case Step::Kind::Downloads:
        // take consumes what it finds: in "a link followed" the first downloads(kFile) expects
        // true and the second, of the same address, expects false.
        EXPECT_EQ(pressed.take(s.url), s.person) << "a download of " << s.url;
        break;
    }
  }
}

// a is taken by value and b is appended to it, so cases can be built from to_file sequences
// without changing them.
std::vector<Step> then(std::vector<Step> a, const std::vector<Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(GtkPressedDownloadsRules, APressLetsTheDownloadItsOwnRequestAskedForStart) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  // Each case is a whole life of one window; for example "the second request of one press" spends
  // the press on kOther, so the later followed kFile request finds none and its download expects
  // false.
  const Case cases[] = {
      {"a link followed",
       then({pressed()}, then(to_file(followed(kFile), true), {downloads(kFile, false)}))},
      {"a frame's file after a press on the page",
       {pressed(), asked(followed(kFile)), started(kFile), frame_answered(kFile),
        downloads(kFile, false)}},
      {"a person's link in a frame",
       {pressed(), in_frame(), asked(frame_link(kFile)), started(kFile), frame_answered(kFile),
        downloads(kFile, true)}},
      {"the page's request after a press in a frame, which WebKit runs as the press's",
       then({pressed(), in_frame()}, to_file(followed(kFile), false))},
      {"a frame's script after a press in it",
       {pressed(), in_frame(), asked(followed(kFile)), started(kFile), frame_answered(kFile),
        downloads(kFile, false)}},
      {"the second request of one press",
       then({pressed(), asked(followed(kOther))}, to_file(followed(kFile), false))},
      {"a request no press began", then({pressed()}, to_file(by_page(kFile), false))},
      {"a request the guard refused, or a new window, used the press",
       then({pressed(), refused(followed(kOther))}, to_file(followed(kFile), false))},
      {"a download link pressed in the page",
       {pressed(), asked(link(kFile, true, true, true, true)), downloads(kFile, true),
        downloads(kFile, false)}},
      {"the page's link after a fetch",
       {pressed(), asked(link(kFile, false, true, true, false)), downloads(kFile, true)}},
      {"a frame's link a person clicked",
       {pressed(), asked(link(kFile, true, false, true, true)), downloads(kFile, true)}},
      {"a frame's script clicking its link after a press there",
       {pressed(), asked(link(kFile, true, false, true, false)), downloads(kFile, false)}},
      {"the page's link after a press in a frame",
       {pressed(), asked(link(kFile, true, true, false, false)), downloads(kFile, false)}},
      {"Return in a field sends its form",
       then({pressed(Press::Submits)}, to_file(form(kFile), true))},
      {"Return in a field and the page's request",
       then({pressed(Press::Submits)}, to_file(followed(kFile), false))},
      {"Return in a field and the page's link",
       {pressed(Press::Submits), asked(link(kFile, true, true, true, true)),
        downloads(kFile, false)}},
      {"a download link WebKit loads as a page (another origin's): its own answer",
       {pressed(), asked(link(kFile, true, true, true, true)), started(kFile), answered(kFile),
        downloads(kFile, true)}},
      {"a frame's load ends before its download starts",
       {pressed(), in_frame(), asked(frame_link(kFile)), started(kFile), frame_answered(kFile),
        ended(0), downloads(kFile, true)}},
      {"a press belongs to the page it was made on",
       then({pressed(), committed()}, to_file(followed(kFile), false))},
  };
  // SCOPED_TRACE puts the case's description on every failure raised inside run.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    run(c.steps);
  }
}

TEST(GtkPressedDownloadsRules, ARequestsEntryEndsWithItsLoadAndMatchesNoLaterRequest) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  // In the first case load 0 is kHop's, the press's own load, so its redirect to kFile keeps the
  // binding; in the second, load 0 ended before the page's kHop load became load 1, and that
  // load's redirect does not.
  const Case cases[] = {
      {"sent on by the server: its own redirect counts",
       {pressed(), asked(followed(kHop)), started(kHop), asked(sent_on(kFile)),
        redirected(0, kFile), answered(kFile), downloads(kFile, true)}},
      {"another load's redirect does not: a slow page replaced by the page's own hop",
       {pressed(), asked(followed(kSlow)), started(kSlow), ended(0), asked(by_page(kHop)),
        started(kHop), asked(sent_on(kFile)), redirected(1, kFile), answered(kFile),
        downloads(kFile, false)}},
      {"another load's redirect, while the press's still waits",
       {pressed(), asked(followed(kSlow)), started(kSlow), asked(by_page(kHop)), started(kHop),
        asked(sent_on(kFile)), redirected(1, kFile), answered(kFile), downloads(kFile, false)}},
      {"no content, then the page asks again",
       then({pressed(), asked(followed(kFile)), started(kFile), answered(kFile, false)},
            to_file(by_page(kFile), false))},
      {"a page shown, then the page asks again",
       then({pressed(), asked(followed(kFile)), started(kFile), answered(kFile, false), ended(0)},
            to_file(by_page(kFile), false))},
      {"an error or a cancel, then the page asks again",
       then({pressed(), asked(followed(kFile)), started(kFile), ended(0)},
            to_file(by_page(kFile), false))},
      {"a refused download, then the page asks again",
       then(then({pressed()}, to_file(followed(kFile), true)), to_file(by_page(kFile), false))},
      {"the page asks for the same address while the press's request waits",
       {pressed(), asked(followed(kFile)), started(kFile), asked(by_page(kFile)), started(kFile),
        answered(kFile), downloads(kFile, false)}},
      {"a download link that was never downloaded, then the page's own request",
       then({pressed(), asked(link(kFile, true, true, true, true))},
            to_file(by_page(kFile), false))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    run(c.steps);
  }
}

TEST(GtkPressedDownloadsRules, AWindowOpenedForAPressCarriesItsOneDownload) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  // carry binds the window's one download to the address it was opened for; only the first
  // request, and only if it is to that address and its answer is an attachment, gets it.
  const Case cases[] = {
      {"its first request, WebKit's own",
       then(then({carried(kFile)}, to_file(by_page(kFile), true)), to_file(by_page(kFile), false))},
      {"a first request to another address",
       then({carried(kFile)}, to_file(by_page(kOther), false))},
      {"a first request elsewhere leaves nothing for the address",
       then({carried(kFile), asked(by_page(kOther))}, to_file(by_page(kFile), false))},
      {"its first answer was a page",
       then({carried(kFile), asked(by_page(kFile)), started(kFile), answered(kFile, false)},
            to_file(by_page(kFile), false))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    run(c.steps);
  }
  // The opener's press goes with the window it asked for.
  PressedDownloads opener;
  // A press on its own, with no carry or loads, to show that take_press answers true once per
  // press.
  opener.pressed(Press::Activates);
  EXPECT_TRUE(opener.take_press(followed(kFile)));
  // The same press cannot be taken again for a second request, even to another address.
  EXPECT_FALSE(opener.take_press(followed(kOther))) << "a second window of the same press";
}

TEST(GtkPressedDownloadsRules, TheBindingOutlastsLaterPressesAndTheRequestsOfOthers) {
  // The person presses on, and the page makes requests of its own, while the server works.
  run({pressed(), asked(followed(kFile)), started(kFile), pressed(), asked(by_page(kOther)),
       started(kOther), answered(kOther, false), pressed(), answered(kFile), downloads(kFile, true),
       // The last press is still there for what it asks.
       asked(followed(kOther)), started(kOther), answered(kOther), downloads(kOther, true)});
}

TEST(GtkPressedDownloadsRules, AnAttachmentIsTheDispositionTypeWhateverItsCase) {
  // The disposition type is the first token, matched without regard to case and with surrounding
  // spaces or tabs ignored; a longer word, an empty value, a parameter named attachment, or
  // attachment in a later position do not count.
  const std::pair<const char*, bool> cases[] = {{"attachment", true},
                                                {"ATTACHMENT; filename=x.pdf", true},
                                                {" attachment ; a=b", true},
                                                {"\tAttachment", true},
                                                {"inline", false},
                                                {"attachments", false},
                                                {"", false},
                                                {"form-data; name=attachment", false},
                                                {"inline; attachment", false}};
  for (const auto& [value, attachment] : cases)
    EXPECT_EQ(is_attachment(value), attachment) << value;
}

// The pairing address clicked in every case; the "another address" case passes a different pairing
// address to take.
constexpr char kLink[] = "tavrin-hub://pair?code=QRV-AB12-CD34-EF56";

TEST(GtkPressedPairingLinkRules, APressCountsOnlyForTheNavigationItStartsAtOnce) {
  struct Case {
    const char* what;
    // new_window and forgotten say which call, if any, comes between the click and the navigation;
    // the other fields are the arguments handed to take.
    bool new_window = false;  // the click asked for a new window first
    bool forgotten = false;   // the click's turn ended, or another link was clicked
    bool gesture = true, link_click = true, redirect = false;
    const char* url = kLink;
    bool asks;
  };
  // Cases are listed positionally in Case's field order, so every field is given, even where it
  // matches its default.
  const Case cases[] = {
      {"the link's own navigation", false, false, true, true, false, kLink, true},
      {"a target=_blank link: its new window used it up", true, false, true, true, false, kLink,
       false},
      {"a click whose turn is over", false, true, true, true, false, kLink, false},
      {"a timer or a frame's address", false, false, false, true, false, kLink, false},
      {"a script's location", false, false, true, false, false, kLink, false},
      {"a redirect", false, false, true, true, true, kLink, false},
      {"another address", false, false, true, true, false, "tavrin-hub://pair?code=x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PressedPairingLink press;
    // Every case begins with the same click, so only the later steps and take's arguments differ.
    press.clicked(kLink);
    if (c.new_window) press.new_window_asked();
    if (c.forgotten) press.forget();
    // take's arguments are the address, gesture, whether the navigation came from a link click,
    // and whether it is a redirect; only the unchanged click-then-navigate case expects true.
    EXPECT_EQ(press.take(c.url, c.gesture, c.link_click, c.redirect), c.asks);
    if (c.asks) {
      // A successful take uses the click up: the same navigation asked again is refused.
      EXPECT_FALSE(press.take(kLink, true, true, false)) << "used once";
    }
  }
}

}  // namespace
}  // namespace tavrin::platform
