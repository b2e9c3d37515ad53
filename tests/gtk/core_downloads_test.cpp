// The program's download guard in real windows: downloads from the portal, its blobs, a
// built-in page's blob, a signed document link and a data address land in the Downloads folder
// under clean, unique names; another origin's download is cancelled; each finished one shows
// its dialog, and "Show in Folder" reveals the file.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/app_scheme.h"
#include "core/downloads.h"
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

constexpr char kLabDocument[] =
    "https://store-a.tavrin.net/storage/v1/object/sign/lab.pdf?token=t2";
constexpr char kForeign[] = "https://evil.example/steal.pdf";

// A link of the page to `href` (a JS expression) with the download name `name`, clicked.
std::string click_download(const std::string& href, const std::string& name) {
  return "{ const a = document.createElement('a'); a.href = " + href + "; a.download = '" + name +
         "'; document.body.appendChild(a); a.click(); }";
}
std::string blob(const std::string& text) {
  return "URL.createObjectURL(new Blob(['" + text + "']))";
}

platform::MessageDialog saved_dialog(const std::string& name, const std::string& parent) {
  platform::MessageDialog d;
  d.title = "Download complete";
  d.message = "\u201C" + name +
              "\u201D was saved to your Downloads folder.\n\n"
              "ফাইলটি আপনার ডাউনলোড ফোল্ডারে সংরক্ষণ করা হয়েছে।";
  d.level = platform::MessageDialog::Level::Info;
  d.buttons = {"OK", "Show in Folder"};
  d.parent_label = parent;
  return d;
}

std::string describe(const platform::MessageDialog& d) {
  std::string out = d.title + " | " + d.message + " | " +
                    (d.level == platform::MessageDialog::Level::Info ? "info" : "warning") + " |";
  for (const auto& b : d.buttons) out += " [" + b + "]";
  return out + " | " + d.parent_label;
}

TEST(GtkCoreDownloads, GoIntoTheDownloadsFolderFromAllowedSourcesOnly) {
  TestPortal portal(
      {"hospital.tavrin.net", "doctor.tavrin.net", "store-a.tavrin.net", "evil.example"});
  portal.server().serve("/", html(std::string("<title>Ward</title>"
                                              "<a id=file href=/files/summary>summary</a>"
                                              "<a id=odd href=/files/odd>odd</a>"
                                              "<a id=copy1 href=/files/report?copy=1>1</a>"
                                              "<a id=copy2 href=/files/report?copy=2>2</a>"
                                              "<a id=doc href=\"") +
                                  kLabDocument + "\">lab</a>"));
  portal.server().serve("/files/summary", attachment("summary.pdf", "summary-bytes"));
  portal.server().serve("/files/odd", attachment("../../odd?.pdf", "odd-bytes"));
  // The first is large, so that the second starts while it is still under way.
  const std::string large(8 << 20, 'r');
  portal.server().serve("/files/report?copy=1", attachment("report.pdf", large));
  portal.server().serve("/files/report?copy=2", attachment("report.pdf", "second"));
  portal.server().serve("/storage/v1/object/sign/lab.pdf", attachment("lab.pdf", "lab-bytes"));
  portal.server().serve("/steal.pdf", attachment("steal.pdf", "stolen"));

  TempFolder home;
  const fs::path downloads = home.path() / "Downloads";
  auto desktop = std::make_shared<FakeDesktop>(downloads);
  auto dialogs = std::make_shared<FakeDialogs>();
  dialogs->answer_next(1);  // the first one: "Show in Folder"
  dialogs->answer_next(0);  // then "OK"; every later one is dismissed
  Harness h;
  h.config().app_pages = app_page_resolver(hospital_app_config());
  const auto shell = make_hospital_shell();
  OpenerSpy opener;
  shell->opener = opener.fn();
  h.builder().manage(shell);
  h.builder().services().desktop = desktop;
  h.builder().services().dialogs = dialogs;
  Answers answers;
  h.builder().setup([&](App& app) -> VoidResult {
    portal.wire(dynamic_cast<platform::GtkApp&>(app).web_context());
    auto main_spec = portal_window_builder(app, shell, "main", "tavrin-app://localhost/index.html",
                                           kMainWidth, kMainHeight, kMainMinWidth, kMainMinHeight);
    main_spec.on_download = watched(std::move(main_spec.on_download), answers);
    auto main = app.build_window(std::move(main_spec));
    if (!main) return unexpected(main.error());
    const std::string label = "portal-" + std::to_string(next_window_number(*shell));
    auto portal_spec =
        portal_window_builder(app, shell, label, portal.url("/"), 1200, 820, 640, 480);
    portal_spec.on_download = watched(std::move(portal_spec.on_download), answers);
    auto ward = app.build_window(std::move(portal_spec));
    if (!ward) return unexpected(ward.error());
    app.tasks().spawn([&, main = *main, ward = *ward] {
      const ExitAtEnd end(app);
      ASSERT_TRUE(page_reaches(app, *ward, "return document.title;", "\"Ward\"", kPageWait));
      ASSERT_TRUE(page_reaches(app, *main, "return document.body.dataset.state;", "\"unreachable\"",
                               kPageWait));
      size_t dialogs_seen = 0;
      const auto next_dialog = [&] {
        ++dialogs_seen;
        return dialogs->wait_shown(dialogs_seen, kPageWait);
      };

      // A file of the portal: saved, and "Show in Folder" reveals it.
      ASSERT_TRUE(press_element(app, *ward, "#file"));
      ASSERT_TRUE(next_dialog());
      EXPECT_TRUE(eventually_on_main(app, [&] { return !desktop->revealed().empty(); }));
      EXPECT_EQ(desktop->revealed(),
                std::vector<std::string>{(downloads / "summary.pdf").string()});
      // A blob of the portal page whose name climbs out of the folder. WebKitGTK hands the
      // name on as "x_.pdf": only its last part, with "_" for the "?".
      ASSERT_TRUE(press_runs(app, *ward, click_download(blob("portal-blob"), "../../x?.pdf")));
      ASSERT_TRUE(next_dialog());
      // The same through the server's name for the file.
      ASSERT_TRUE(press_element(app, *ward, "#odd"));
      ASSERT_TRUE(next_dialog());
      // A blob made by a built-in page.
      ASSERT_TRUE(press_runs(app, *main, click_download(blob("app-blob"), "rescue.txt")));
      ASSERT_TRUE(next_dialog());
      // Another origin's download in the portal window is cancelled, even after a press. The
      // guard lets no page of that window reach another origin, so the test starts it in the
      // web view itself.
      ASSERT_TRUE(press_runs(app, *ward, ""));
      (void)app.run_on_main([&] {
        WebKitDownload* d = webkit_web_view_download_uri(
            dynamic_cast<platform::WebWindow&>(*ward).web_view(), kForeign);
        g_object_unref(d);
      });
      EXPECT_TRUE(eventually_on_main(
          app, [&] { return answers.answer_for(kForeign).has_value(); }, kPageWait));
      EXPECT_EQ(answers.answer_for(kForeign), std::optional<bool>(false));
      // A data address.
      ASSERT_TRUE(
          press_runs(app, *ward, click_download("'data:text/plain,data-bytes'", "note.txt")));
      ASSERT_TRUE(next_dialog());
      // A signed document link opens its document window, which downloads it.
      ASSERT_TRUE(press_element(app, *ward, "#doc"));
      ASSERT_TRUE(next_dialog());
      EXPECT_TRUE(app.window("document-2") != nullptr);
      // Two downloads of one name, the second pressed for once the first has started.
      ASSERT_TRUE(press_element(app, *ward, "#copy1"));
      ASSERT_TRUE(eventually_on_main(
          app, [&] { return answers.answer_for(portal.url("/files/report?copy=1")).has_value(); },
          kPageWait));
      ASSERT_TRUE(press_element(app, *ward, "#copy2"));
      ASSERT_TRUE(next_dialog());
      ASSERT_TRUE(next_dialog());
      EXPECT_EQ(page_value(app, *ward, "return location.href;"),
                std::optional<std::string>("\"" + portal.url("/") + "\""));
    });
    return Ok{};
  });
  EXPECT_EQ(h.run({}, std::chrono::seconds(150)).code, 0);

  EXPECT_EQ(names_in(downloads),
            (std::set<std::string>{"summary.pdf", "x_.pdf", "odd_.pdf", "rescue.txt", "note.txt",
                                   "lab.pdf", "report.pdf", "report (1).pdf"}));
  // Nothing climbed out of the folder.
  EXPECT_EQ(names_in(home.path()), std::set<std::string>{"Downloads"});
  EXPECT_EQ(contents(downloads / "summary.pdf"), "summary-bytes");
  EXPECT_EQ(contents(downloads / "x_.pdf"), "portal-blob");
  EXPECT_EQ(contents(downloads / "odd_.pdf"), "odd-bytes");
  EXPECT_EQ(contents(downloads / "rescue.txt"), "app-blob");
  EXPECT_EQ(contents(downloads / "note.txt"), "data-bytes");
  EXPECT_EQ(contents(downloads / "lab.pdf"), "lab-bytes");
  const std::set<std::string> reports = {contents(downloads / "report.pdf"),
                                         contents(downloads / "report (1).pdf")};
  EXPECT_TRUE(reports == (std::set<std::string>{large, "second"}))
      << "the two reports are not the two downloads";

  const auto shown = dialogs->shown();
  std::vector<std::string> seen;
  for (const auto& d : shown) seen.push_back(describe(d));
  std::vector<std::string> expected;
  for (const auto& [name, parent] :
       std::vector<std::pair<std::string, std::string>>{{"summary.pdf", "portal-1"},
                                                        {"x_.pdf", "portal-1"},
                                                        {"odd_.pdf", "portal-1"},
                                                        {"rescue.txt", "main"},
                                                        {"note.txt", "portal-1"},
                                                        {"lab.pdf", "document-2"},
                                                        {"report.pdf", "portal-1"},
                                                        {"report (1).pdf", "portal-1"}})
    expected.push_back(describe(saved_dialog(name, parent)));
  // The two reports may finish in either order.
  if (seen.size() == expected.size()) std::sort(seen.end() - 2, seen.end());
  std::sort(expected.end() - 2, expected.end());
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(desktop->revealed(), std::vector<std::string>{(downloads / "summary.pdf").string()});
  EXPECT_TRUE(opener.urls().empty());
  // Every reservation was taken by its finish, and the finished URLs are forgotten.
  shell->downloads.with([](PendingDownloads& pending) { EXPECT_TRUE(pending.empty()); });
}

// Who asked: with no press in the window, a frame's address, a page timer, a timer through a
// redirect and a timer's click on a download link save nothing, in a portal window as in a
// document window; a press there (also one the page answers with a fetch first) saves.
TEST(GtkCoreDownloads, OnlyWhatAPersonPressedForIsSaved) {
  TestPortal portal({"hospital.tavrin.net", "doctor.tavrin.net", "store-a.tavrin.net"});
  const auto page = [](const std::string& title, const std::string& body) {
    return html("<title>" + title + "</title><body>" + body + "</body>");
  };
  const std::string blob_link =
      "const a = document.createElement('a'); a.href = URL.createObjectURL(new Blob(['x']));"
      " a.download = 'from-timer.desktop'; document.body.append(a); a.click();";
  const auto later = [](const std::string& js) {
    return "<script>setTimeout(() => { " + js + " document.title = 'fired'; }, 300);</script>";
  };
  portal.server().serve("/attack/frame", page("fired", "<iframe src=/files/frame></iframe>"));
  portal.server().serve("/attack/timer", page("loaded", later("location.href = '/files/timer';")));
  portal.server().serve("/attack/redirect", page("loaded", later("location.href = '/go';")));
  portal.server().serve("/go", HttpResponse{302, {{"Location", "/files/redirected"}}, ""});
  portal.server().serve("/attack/blob", page("loaded", later(blob_link)));
  for (const char* name : {"frame", "timer", "redirected", "summary", "data"})
    portal.server().serve(std::string("/files/") + name,
                          attachment(std::string(name) + ".desktop", name));
  portal.server().serve(
      "/press", page("press", std::string("<a id=file href=/files/summary>summary</a>"
                                          "<button id=fetch>fetch</button>"
                                          "<a id=upload href=\"https://store-a.tavrin.net/storage/"
                                          "v1/object/sign/upload.html?token=t9\">upload</a>") +
                                  "<script>document.getElementById('fetch').onclick = () =>"
                                  " fetch('/files/data').then((r) => r.text()).then((t) =>"
                                  " setTimeout(() => { const a = document.createElement('a');"
                                  " a.href = URL.createObjectURL(new Blob([t]));"
                                  " a.download = 'fetched.txt'; document.body.append(a);"
                                  " a.click(); }, 3000));</script>"));
  // An uploaded document whose script saves a file by itself, and offers one to press for (data
  // addresses: the source rule refuses a document's own blobs anyway).
  portal.server().serve("/storage/v1/object/sign/upload.html",
                        page("loaded",
                             "<button id=save>save</button><script>"
                             "document.getElementById('save').onclick = () => {"
                             " const a = document.createElement('a');"
                             " a.href = 'data:text/plain,asked';"
                             " a.download = 'asked.txt'; document.body.append(a);"
                             " a.click(); };</script>" +
                                 later("const a = document.createElement('a');"
                                       " a.href = 'data:text/plain,x';"
                                       " a.download = 'from-document.desktop';"
                                       " document.body.append(a); a.click();")));

  TempFolder home;
  const fs::path downloads = home.path() / "Downloads";
  fs::create_directories(downloads);
  auto desktop = std::make_shared<FakeDesktop>(downloads);
  auto dialogs = std::make_shared<FakeDialogs>();
  Harness h;
  h.config().app_pages = app_page_resolver(hospital_app_config());
  const auto shell = make_hospital_shell();
  OpenerSpy opener;
  shell->opener = opener.fn();
  h.builder().manage(shell);
  h.builder().services().desktop = desktop;
  h.builder().services().dialogs = dialogs;
  Answers answers;
  h.builder().setup([&](App& app) -> VoidResult {
    portal.wire(dynamic_cast<platform::GtkApp&>(app).web_context());
    const std::string label = "portal-" + std::to_string(next_window_number(*shell));
    auto params =
        portal_window_builder(app, shell, label, portal.url("/press"), 1200, 820, 640, 480);
    params.on_download = watched(std::move(params.on_download), answers);
    auto built = app.build_window(std::move(params));
    if (!built) return unexpected(built.error());
    app.tasks().spawn([&, ward = *built] {
      const ExitAtEnd end(app);
      // WebKit may name a redirected download by either address.
      const auto refused = [&](const std::string& part, const std::string& or_part) {
        return eventually_on_main(
            app,
            [&] {
              const std::lock_guard lock(answers.mutex);
              return std::any_of(answers.started.begin(), answers.started.end(),
                                 [&](const auto& a) {
                                   return !a.second && (a.first.find(part) != std::string::npos ||
                                                        a.first.find(or_part) != std::string::npos);
                                 });
            },
            kPageWait);
      };
      ASSERT_TRUE(page_reaches(app, *ward, "return document.title;", "\"press\"", kPageWait));
      for (const auto& [route, asked] : std::vector<std::pair<std::string, std::string>>{
               {"frame", "/files/frame"},
               {"timer", "/files/timer"},
               {"redirect", "/files/redirected"},
               {"blob", "blob:https://hospital.tavrin.net/"}}) {
        SCOPED_TRACE(route);
        ASSERT_TRUE(ward->navigate(portal.url("/attack/" + route)));
        ASSERT_TRUE(page_reaches(app, *ward, "return document.title;", "\"fired\"", kPageWait))
            << page_value(app, *ward, "return [location.href, document.title];").value_or("none");
        EXPECT_TRUE(refused(asked, route == "redirect" ? "/go" : asked));
      }

      ASSERT_TRUE(ward->navigate(portal.url("/press")));
      ASSERT_TRUE(page_reaches(app, *ward, "return document.title;", "\"press\"", kPageWait))
          << page_value(app, *ward, "return [location.href, document.title];").value_or("none")
          << " asked for:" << [&] {
               std::string targets;
               for (const auto& r : portal.server().requests()) targets += " " + r.target;
               return targets;
             }();
      // The ordinary press on a link to a file, and a press the page answers a few seconds
      // later, after fetching the file.
      ASSERT_TRUE(press_element(app, *ward, "#file"));
      ASSERT_TRUE(dialogs->wait_shown(1, kPageWait));
      ASSERT_TRUE(press_element(app, *ward, "#fetch"));
      ASSERT_TRUE(dialogs->wait_shown(2, kPageWait));

      // The uploaded document, opened by a press: its own timer saves nothing, a press in it does.
      ASSERT_TRUE(press_element(app, *ward, "#upload"));
      std::shared_ptr<platform::Window> document;
      ASSERT_TRUE(eventually_on_main(
          app,
          [&] {
            for (const auto& l : app.window_labels())
              if (l.starts_with("document-")) document = app.window(l);
            return document != nullptr;
          },
          kPageWait));
      ASSERT_TRUE(page_reaches(app, *document, "return document.title;", "\"fired\"", kPageWait));
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      EXPECT_EQ(dialogs->shown().size(), 2u);
      ASSERT_TRUE(press_element(app, *document, "#save"));
      ASSERT_TRUE(dialogs->wait_shown(3, kPageWait));
    });
    return Ok{};
  });
  EXPECT_EQ(h.run({}, std::chrono::seconds(150)).code, 0);

  EXPECT_EQ(names_in(downloads),
            (std::set<std::string>{"summary.desktop", "fetched.txt", "asked.txt"}));
  EXPECT_EQ(contents(downloads / "fetched.txt"), "data");
  EXPECT_EQ(contents(downloads / "asked.txt"), "asked");
  std::vector<std::string> parents;
  for (const auto& d : dialogs->shown()) parents.push_back(d.parent_label + " " + d.title);
  EXPECT_EQ(parents.size(), 3u);
  shell->downloads.with([](PendingDownloads& pending) { EXPECT_TRUE(pending.empty()); });
}

}  // namespace
}  // namespace tavrin::test
