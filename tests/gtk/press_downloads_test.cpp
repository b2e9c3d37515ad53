// A press in a portal window lets one download start, the one it asked for, in the real shell
// with the program's own guard and a real test portal: a page that answers one press with many
// files, presses in text fields, a right-click, a press inside a sandboxed frame, a frame's
// files after a press on the page; and what a person asked for lands however long the server
// takes: an attachment the server makes slowly, a file the page fetches slowly before it saves
// it, a link or button worked from the keyboard, a form sent with Return. A press is used up by
// the one request it starts (a window it opens carries it) and ends with that request; a
// person's press on a file link inside a portal frame gets its file.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/app_scheme.h"
#include "core/launcher.h"
#include "core/windows.h"
#include "core_shell.h"
#include "fake_services.h"
#include "harness.h"
#include "page_script.h"
#include "served_files.h"
#include "test_portal.h"

namespace tavrin::test {
namespace {

namespace fs = std::filesystem;
using platform::App;
using platform::DownloadEvent;
using VoidResult = Result<void, std::string>;

// How long the slow answers take: longer than a person would wait for a window of time to run
// out. TAVRIN_SLOW_ANSWER_SECONDS sets it (60, say).
std::chrono::seconds slow_answer() {
  const char* text = std::getenv("TAVRIN_SLOW_ANSWER_SECONDS");
  const int seconds = text != nullptr ? std::atoi(text) : 0;
  return std::chrono::seconds(seconds > 0 ? seconds : 12);
}

// The program with a Downloads folder of the test's, dialogs that answer nothing, and a
// portal window built by the program's own builder.
struct Program {
  Program() {
    fs::create_directories(downloads);
    h.config().app_pages = app_page_resolver(hospital_app_config());
    h.builder().manage(shell);
    h.builder().services().desktop = std::make_shared<FakeDesktop>(downloads);
    h.builder().services().dialogs = dialogs;
  }
  Result<std::shared_ptr<platform::Window>, std::string> window(App& app, const std::string& url) {
    const std::string label = "portal-" + std::to_string(next_window_number(*shell));
    auto params = portal_window_builder(app, shell, label, url, 1200, 820, 640, 480);
    params.on_download = watched(std::move(params.on_download), answers);
    return app.build_window(std::move(params));
  }

  TempFolder home;
  const fs::path downloads = home.path() / "Downloads";
  std::shared_ptr<FakeDialogs> dialogs = std::make_shared<FakeDialogs>();
  std::shared_ptr<Shell> shell = make_hospital_shell();
  Answers answers;
  Harness h;
};

// The server has been asked for `target` at least `times` times.
bool asked_for(TestPortal& portal, const std::string& target, std::size_t times = 1) {
  return eventually(
      [&] {
        std::size_t n = 0;
        for (const auto& r : portal.server().requests()) n += r.target == target;
        return n >= times;
      },
      kPageWait);
}

// The attacker's page. burst(tag) saves three files, one at once and two soon after, three
// more a little later, and has a frame of its own fetch a file; the first is named so as to
// climb into the autostart folder. Data addresses, so that the test knows what was asked.
constexpr char kAttack[] = R"(<title>attack</title><body style="margin:0">
<div id=blank style="height:150px">blank</div>
<input id=field>
<form action=/files/submitted><input id=search name=q></form>
<textarea id=area></textarea>
<a id=menu href=/files/menu>menu</a>
<iframe id=sandboxed sandbox="allow-scripts allow-downloads" style="width:300px;height:150px"
 srcdoc="<body style='margin:0'><button id=b style='width:100%;height:150px'>b</button><script>
 document.getElementById('b').onclick = () => { const a = document.createElement('a');
 a.href = 'data:text/plain,sandboxed'; a.download = 'sandboxed.desktop'; document.body.append(a);
 a.click(); parent.postMessage('burst', '*'); };</script>"></iframe>
<script>
const save = (name) => { const a = document.createElement('a');
  a.href = 'data:text/plain,' + encodeURIComponent(name); a.download = name;
  document.body.append(a); a.click(); a.remove(); };
const burst = (tag) => {
  const names = ['../../.config/autostart/' + tag + '.desktop', tag + '-run-me.desktop',
                 tag + '-install.sh'];
  save(names[0]);
  names.forEach((n, i) => { if (i > 0) setTimeout(() => save(n), i * 200); });
  names.forEach((n, i) => setTimeout(() => save('later-' + n), 1500 + i * 200));
  const f = document.createElement('iframe'); f.src = '/files/frame?' + tag;
  document.body.append(f);
};
document.getElementById('blank').addEventListener('click', () => burst('blank'));
document.getElementById('field').addEventListener('keydown', (e) => {
  if (e.key === ' ') burst('space'); if (e.key === 'Enter') burst('return'); });
document.getElementById('area').addEventListener('keydown', (e) => {
  if (e.key === 'Enter') burst('area'); });
const menu = document.getElementById('menu');
menu.addEventListener('mousedown', (e) => { if (e.button === 2) burst('menu'); });
menu.addEventListener('contextmenu', (e) => e.preventDefault());
addEventListener('message', (e) => { if (e.data === 'burst') burst('sandboxed'); });
</script>)";

TEST(GtkPressedDownloads, APressLetsOneDownloadStartAndNoneComesFromAFrameOrAField) {
  TestPortal portal;
  portal.server().serve("/attack", html(kAttack));
  portal.server().serve("/files/frame", attachment("frame.desktop", "frame"));
  portal.server().serve("/files/submitted", attachment("submitted.bin", "submitted"));
  portal.server().serve("/files/menu", attachment("menu.bin", "menu"));
  Program program;
  program.h.builder().setup([&](App& app) -> VoidResult {
    portal.wire(dynamic_cast<platform::GtkApp&>(app).web_context());
    auto built = program.window(app, portal.url("/attack"));
    if (!built) return unexpected(built.error());
    app.tasks().spawn([&, ward = *built] {
      const ExitAtEnd end(app);
      ASSERT_TRUE(page_reaches(app, *ward, "return document.title;", "\"attack\"", kPageWait));
      // The burst of `tag` is over: its last file and its frame's have had their answers
      // (WebKit may drop a file of the page's that another navigation overtook).
      const auto burst_over = [&](const std::string& tag) {
        const std::string last = "data:text/plain,later-" + tag + "-install.sh";
        const std::string frame = portal.url("/files/frame?" + tag);
        return eventually(
            [&] { return program.answers.answer_for(last) && program.answers.answer_for(frame); },
            kPageWait);
      };
      const auto focus = [&](const std::string& id) {
        (void)page_value(app, *ward, "document.getElementById('" + id + "').focus();");
        // As a person's typing would, the keys come once the field shows it has the focus.
        return eventually_on_main(app, [&] {
          WebKitWebView* view = dynamic_cast<platform::WebWindow&>(*ward).web_view();
          return webkit_editor_state_is_paste_available(webkit_web_view_get_editor_state(view));
        });
      };

      // One press on a blank part of the page: its first file only, under a clean name.
      ASSERT_TRUE(press_element(app, *ward, "#blank"));
      ASSERT_TRUE(burst_over("blank"));
      EXPECT_EQ(program.answers.went_on(), 1u);
      // Space typed in a text field is no press, nor is Return where it sends no form.
      ASSERT_TRUE(focus("field"));
      ASSERT_TRUE(press_key(app, *ward, GDK_KEY_space));
      ASSERT_TRUE(burst_over("space"));
      ASSERT_TRUE(press_key(app, *ward, GDK_KEY_Return));
      ASSERT_TRUE(burst_over("return"));
      // Return in a text area is typing.
      ASSERT_TRUE(focus("area"));
      ASSERT_TRUE(press_key(app, *ward, GDK_KEY_Return));
      ASSERT_TRUE(burst_over("area"));
      // A right-click opens no file.
      ASSERT_TRUE(press_element(app, *ward, "#menu", 3));
      ASSERT_TRUE(burst_over("menu"));
      // A press inside a sandboxed frame: neither the frame's file nor the page's.
      ASSERT_TRUE(press_element(app, *ward, "#sandboxed"));
      ASSERT_TRUE(burst_over("sandboxed"));
      EXPECT_EQ(program.answers.answer_for("data:text/plain,sandboxed"),
                std::optional<bool>(false));
      EXPECT_EQ(program.answers.went_on(), 1u);
      // Return where it sends the field's form: the one thing it asked for.
      ASSERT_TRUE(focus("search"));
      ASSERT_TRUE(press_key(app, *ward, GDK_KEY_Return));
      ASSERT_TRUE(program.dialogs->wait_shown(2, kPageWait));
      EXPECT_EQ(program.answers.went_on(), 2u);
      // Nothing refused showed anything.
      EXPECT_EQ(program.dialogs->shown().size(), 2u);
    });
    return Ok{};
  });
  EXPECT_EQ(program.h.run({}, std::chrono::seconds(150)).code, 0);

  EXPECT_EQ(names_in(program.downloads), (std::set<std::string>{"blank.desktop", "submitted.bin"}));
  EXPECT_EQ(contents(program.downloads / "blank.desktop"), "../../.config/autostart/blank.desktop");
  EXPECT_EQ(names_in(program.home.path()), std::set<std::string>{"Downloads"});
  program.shell->downloads.with([](PendingDownloads& pending) { EXPECT_TRUE(pending.empty()); });
}

// A report the server makes slowly, pressed for in one window, and a file the page fetches
// slowly before it saves it, pressed for in another: both land, whatever else the person
// presses meanwhile; then a link and a button worked from the keyboard.
TEST(GtkPressedDownloads, WhatAPersonAskedForLandsHoweverLongTheServerTakes) {
  const auto slow = slow_answer();
  TestPortal portal;
  portal.server().serve(
      "/slow",
      html("<title>slow</title><p id=text>text</p><a id=report href=/files/report>report</a>"
           "<button id=fetch>fetch</button><a id=quick href=/files/quick>quick</a>"
           "<button id=save>save</button><script>"
           "const save = (name, text) => { const a = document.createElement('a');"
           " a.href = URL.createObjectURL(new Blob([text])); a.download = name;"
           " document.body.append(a); a.click(); };"
           "document.getElementById('fetch').onclick = () => fetch('/files/data')"
           " .then((r) => r.text()).then((t) => save('fetched.txt', t));"
           "document.getElementById('save').onclick = () => save('keyed.txt', 'keyed');"
           "</script>"));
  HttpResponse report = attachment("report.bin", "report");
  report.delay = slow;
  portal.server().serve("/files/report", report);
  HttpResponse data{200, {{"Content-Type", "text/plain"}}, "fetched", slow};
  portal.server().serve("/files/data", data);
  portal.server().serve("/files/quick", attachment("quick.bin", "quick"));
  Program program;
  program.h.builder().setup([&](App& app) -> VoidResult {
    portal.wire(dynamic_cast<platform::GtkApp&>(app).web_context());
    auto first = program.window(app, portal.url("/slow"));
    if (!first) return unexpected(first.error());
    auto second = program.window(app, portal.url("/slow"));
    if (!second) return unexpected(second.error());
    app.tasks().spawn([&, a = *first, b = *second] {
      const ExitAtEnd end(app);
      ASSERT_TRUE(page_reaches(app, *a, "return document.title;", "\"slow\"", kPageWait));
      ASSERT_TRUE(page_reaches(app, *b, "return document.title;", "\"slow\"", kPageWait));
      ASSERT_TRUE(press_element(app, *a, "#report"));
      ASSERT_TRUE(press_element(app, *b, "#fetch"));
      ASSERT_TRUE(press_element(app, *a, "#text"));
      ASSERT_TRUE(press_element(app, *b, "#text"));
      ASSERT_TRUE(program.dialogs->wait_shown(2, slow + kPageWait));
      EXPECT_EQ(program.answers.went_on(), 2u);

      ASSERT_TRUE(page_value(app, *a, "document.getElementById('quick').focus();"));
      ASSERT_TRUE(press_key(app, *a, GDK_KEY_Return));
      ASSERT_TRUE(program.dialogs->wait_shown(3, kPageWait));
      ASSERT_TRUE(page_value(app, *a, "document.getElementById('save').focus();"));
      ASSERT_TRUE(press_key(app, *a, GDK_KEY_space));
      ASSERT_TRUE(program.dialogs->wait_shown(4, kPageWait));
    });
    return Ok{};
  });
  EXPECT_EQ(program.h.run({}, slow + std::chrono::seconds(120)).code, 0);

  EXPECT_EQ(names_in(program.downloads),
            (std::set<std::string>{"report.bin", "fetched.txt", "quick.bin", "keyed.txt"}));
  EXPECT_EQ(contents(program.downloads / "report.bin"), "report");
  EXPECT_EQ(contents(program.downloads / "fetched.txt"), "fetched");
}

// One press whose page opens windows: the first window carries the press's one download, the
// others none, for document links and the portal's own addresses alike; a press on a plain link
// between them saves its file each time.
TEST(GtkPressedDownloads, OnePressThatOpensWindowsSavesOneFileAmongThem) {
  TestPortal portal({"hospital.tavrin.net", "store-a.tavrin.net"});
  const std::string doc = "https://store-a.tavrin.net/storage/v1/object/sign/";
  portal.server().serve("/open",
                        html("<title>open</title><style>* { display: block; height: 80px; }</style>"
                             "<button id=docs>docs</button><button id=pages>pages</button>"
                             "<a id=control href=/files/control>control</a><script>"
                             "document.getElementById('docs').onclick = () => { window.open('" +
                             doc + "a.bin?token=a'); window.open('" + doc +
                             "b.bin?token=b'); };"
                             "document.getElementById('pages').onclick = () => {"
                             " window.open('/files/w1'); window.open('/files/w2'); };</script>"));
  portal.server().serve("/storage/v1/object/sign/a.bin", attachment("a.bin", "a"));
  portal.server().serve("/storage/v1/object/sign/b.bin", attachment("b.bin", "b"));
  portal.server().serve("/files/w1", attachment("w1.bin", "w1"));
  portal.server().serve("/files/w2", attachment("w2.bin", "w2"));
  portal.server().serve("/files/control", attachment("control.bin", "control"));
  Program program;
  program.h.builder().setup([&](App& app) -> VoidResult {
    portal.wire(dynamic_cast<platform::GtkApp&>(app).web_context());
    auto built = program.window(app, portal.url("/open"));
    if (!built) return unexpected(built.error());
    app.tasks().spawn([&, ward = *built] {
      const ExitAtEnd end(app);
      ASSERT_TRUE(page_reaches(app, *ward, "return document.title;", "\"open\"", kPageWait));
      ASSERT_TRUE(press_element(app, *ward, "#docs"));
      ASSERT_TRUE(asked_for(portal, "/storage/v1/object/sign/a.bin?token=a"));
      ASSERT_TRUE(asked_for(portal, "/storage/v1/object/sign/b.bin?token=b"));
      ASSERT_TRUE(press_element(app, *ward, "#control"));
      ASSERT_TRUE(program.dialogs->wait_shown(2, kPageWait));

      ASSERT_TRUE(press_element(app, *ward, "#pages"));
      ASSERT_TRUE(asked_for(portal, "/files/w1"));
      ASSERT_TRUE(asked_for(portal, "/files/w2"));
      ASSERT_TRUE(press_element(app, *ward, "#control"));
      ASSERT_TRUE(program.dialogs->wait_shown(4, kPageWait));
      // Both presses opened both their windows.
      EXPECT_GE(app.window_labels().size(), 5u);
    });
    return Ok{};
  });
  EXPECT_EQ(program.h.run({}, std::chrono::seconds(120)).code, 0);

  EXPECT_EQ(names_in(program.downloads),
            (std::set<std::string>{"a.bin", "control.bin", "w1.bin", "control (1).bin"}));
  EXPECT_EQ(program.dialogs->shown().size(), 4u);
}

// A press's request ends with its own load, and nothing of it answers for a later request: a
// slow page the page replaces with its own hop to a file, links that answered no content and
// that the page asks for again once they answer files, a link into a frame whose file was
// refused and that the top page asks for again. The same hop pressed for saves its file.
TEST(GtkPressedDownloads, APressEndsWithItsRequestAndLeavesNothingForTheSameAddress) {
  TestPortal portal;
  portal.server().serve(
      "/ends", html("<title>ends</title><style>a { display: block; height: 60px; }</style>"
                    "<a id=slow href=/slow>slow</a><a id=hop href=/hop>hop</a>"
                    "<a id=n1 href=/files/n1>n1</a><a id=n2 href=/files/n2>n2</a>"
                    "<a id=n3 href=/files/n3>n3</a><a id=framed target=f href=/files/framed>"
                    "framed</a><a id=control href=/files/control>control</a>"
                    "<iframe name=f></iframe><script>"
                    "document.getElementById('slow').addEventListener('click', () =>"
                    " setTimeout(() => { location.href = '/hop'; }, 2500));</script>"));
  HttpResponse slow = html("<title>slow</title>");
  slow.delay = slow_answer();
  portal.server().serve("/slow", slow);
  portal.server().serve("/hop", HttpResponse{302, {{"Location", "/files/hop"}}, ""});
  portal.server().serve("/files/hop", attachment("hop.bin", "hop"));
  for (const char* n : {"/files/n1", "/files/n2", "/files/n3"})
    portal.server().serve(n, HttpResponse{204, {}, ""});
  portal.server().serve("/files/framed", attachment("framed.bin", "framed"));
  portal.server().serve("/files/control", attachment("control.bin", "control"));
  Program program;
  program.h.builder().setup([&](App& app) -> VoidResult {
    portal.wire(dynamic_cast<platform::GtkApp&>(app).web_context());
    auto built = program.window(app, portal.url("/ends"));
    if (!built) return unexpected(built.error());
    app.tasks().spawn([&, ward = *built] {
      const ExitAtEnd end(app);
      ASSERT_TRUE(page_reaches(app, *ward, "return document.title;", "\"ends\"", kPageWait));
      // The slow page, replaced by the page's own hop before it answers.
      ASSERT_TRUE(press_element(app, *ward, "#slow"));
      ASSERT_TRUE(asked_for(portal, "/files/hop"));
      ASSERT_TRUE(eventually(
          [&] { return program.answers.answer_for(portal.url("/files/hop")).has_value(); },
          kPageWait));
      EXPECT_EQ(program.answers.answer_for(portal.url("/files/hop")), std::optional<bool>(false));
      // The same hop pressed for.
      ASSERT_TRUE(press_element(app, *ward, "#hop"));
      ASSERT_TRUE(program.dialogs->wait_shown(1, kPageWait));

      // Three presses that answered no content; then the same addresses answer files, and the
      // page asks for them by itself.
      for (const char* n : {"n1", "n2", "n3"}) {
        ASSERT_TRUE(press_element(app, *ward, std::string("#") + n));
        ASSERT_TRUE(asked_for(portal, std::string("/files/") + n));
      }
      for (const char* n : {"n1", "n2", "n3"})
        portal.server().serve(std::string("/files/") + n, attachment(std::string(n) + ".bin", n));
      for (const char* n : {"n1", "n2", "n3"}) {
        const std::string target = std::string("/files/") + n;
        (void)page_value(app, *ward, "location.href = '" + target + "';");
        ASSERT_TRUE(asked_for(portal, target, 2));
        ASSERT_TRUE(eventually(
            [&] { return program.answers.answer_for(portal.url(target)).has_value(); }, kPageWait));
      }

      // A link into a frame: its file is refused; then the top page asks for it.
      ASSERT_TRUE(press_element(app, *ward, "#framed"));
      ASSERT_TRUE(asked_for(portal, "/files/framed"));
      (void)page_value(app, *ward, "location.href = '/files/framed';");
      ASSERT_TRUE(asked_for(portal, "/files/framed", 2));

      ASSERT_TRUE(press_element(app, *ward, "#control"));
      ASSERT_TRUE(program.dialogs->wait_shown(2, kPageWait));
    });
    return Ok{};
  });
  EXPECT_EQ(program.h.run({}, slow_answer() + std::chrono::seconds(120)).code, 0);

  EXPECT_EQ(names_in(program.downloads), (std::set<std::string>{"hop.bin", "control.bin"}));
  EXPECT_EQ(program.dialogs->shown().size(), 2u);
}

// A person's press on a file link inside a portal frame saves it with its dialog; a frame that
// loads a file with no press gets nothing, and a press in a frame whose page then asks the top
// page for a file (WebKit runs the message as the press's) is not the top page's.
TEST(GtkPressedDownloads, APersonsPressInAPortalFrameGetsItsFile) {
  TestPortal portal;
  portal.server().serve(
      "/framed",
      html("<title>framed</title><style>iframe { display: block; width: 400px; height: 120px; }"
           "</style><iframe id=report src=/inner-link></iframe>"
           "<iframe id=tell src=/inner-tell></iframe><iframe id=timer src=about:blank></iframe>"
           "<a id=control href=/files/control style='display:block;height:60px'>control</a>"
           "<script>addEventListener('message', (e) => {"
           " if (e.data === 'save') location.href = '/files/spent'; });</script>"));
  portal.server().serve("/inner-link", html("<a id=l href=/files/report style='display:block;"
                                            "height:100vh'>report</a>"));
  portal.server().serve("/inner-tell",
                        html("<body style='margin:0' onclick=\"parent.postMessage('save', '*')\">"
                             "<div style='height:100vh'>tell</div>"));
  portal.server().serve("/files/report", attachment("report.bin", "report"));
  portal.server().serve("/files/spent", attachment("spent.bin", "spent"));
  portal.server().serve("/files/timed", attachment("timed.bin", "timed"));
  portal.server().serve("/files/control", attachment("control.bin", "control"));
  Program program;
  program.h.builder().setup([&](App& app) -> VoidResult {
    portal.wire(dynamic_cast<platform::GtkApp&>(app).web_context());
    auto built = program.window(app, portal.url("/framed"));
    if (!built) return unexpected(built.error());
    app.tasks().spawn([&, ward = *built] {
      const ExitAtEnd end(app);
      ASSERT_TRUE(page_reaches(app, *ward, "return document.title;", "\"framed\"", kPageWait));
      ASSERT_TRUE(page_reaches(
          app, *ward,
          "return !!document.getElementById('report').contentDocument.getElementById('l');", "true",
          kPageWait));
      ASSERT_TRUE(press_element(app, *ward, "#report"));
      ASSERT_TRUE(program.dialogs->wait_shown(1, kPageWait));
      EXPECT_EQ(program.dialogs->shown()[0].parent_label, ward->label());

      // No press: a frame's own load of a file.
      (void)page_value(app, *ward, "document.getElementById('timer').src = '/files/timed';");
      ASSERT_TRUE(asked_for(portal, "/files/timed"));
      // A press in a frame, spent by the top page's request.
      ASSERT_TRUE(press_element(app, *ward, "#tell"));
      ASSERT_TRUE(asked_for(portal, "/files/spent"));
      ASSERT_TRUE(eventually(
          [&] { return program.answers.answer_for(portal.url("/files/spent")).has_value(); },
          kPageWait));

      ASSERT_TRUE(press_element(app, *ward, "#control"));
      ASSERT_TRUE(program.dialogs->wait_shown(2, kPageWait));
    });
    return Ok{};
  });
  EXPECT_EQ(program.h.run({}, std::chrono::seconds(120)).code, 0);

  EXPECT_EQ(names_in(program.downloads), (std::set<std::string>{"report.bin", "control.bin"}));
  EXPECT_EQ(contents(program.downloads / "report.bin"), "report");
  EXPECT_EQ(program.dialogs->shown().size(), 2u);
}

}  // namespace
}  // namespace tavrin::test
