// Downloads in a real window: `<a download>` of a blob or a data address reaches the download
// handler even though the navigation handler will not load such addresses; the file lands
// where the handler says, and the finished event comes once.
#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "page_script.h"
#include "served_files.h"
#include "temp_folder.h"
#include "test_pages.h"

namespace tavrin::test {
namespace {

namespace fs = std::filesystem;
using platform::App;
using platform::DownloadEvent;
using VoidResult = Result<void, std::string>;

// Served by the TestPages registered in the test under the same path.
constexpr char kPage[] = "tavrin-app://localhost/dl/page.html";

// Filled by the handlers on the main thread and read by the test's task and by the final checks,
// always under the mutex. all() returns a copy.
struct Seen {
  std::mutex mutex;
  std::vector<DownloadEvent> events;
  std::vector<std::string> navigations;
  std::vector<DownloadEvent> all() {
    const std::lock_guard lock(mutex);
    return events;
  }
  size_t finished() {
    const std::lock_guard lock(mutex);
    size_t n = 0;
    // The bool comparison adds 1 for each Finished event.
    for (const auto& e : events) n += e.kind == DownloadEvent::Kind::Finished;
    return n;
  }
};

// The page's link of kind `how` ("blob" or "data") with the download name `name`.
std::string click(const std::string& how, const std::string& name, const std::string& text) {
  // "blob" links to an object URL of a Blob holding `text`, and anything else to a data:text/plain
  // address. `name` and `text` go into JavaScript strings unescaped, so they must not contain
  // quotes.
  const std::string href = how == "blob" ? "URL.createObjectURL(new Blob(['" + text + "']))"
                                         : "'data:text/plain," + text + "'";
  return "const a = document.createElement('a'); a.href = " + href + "; a.download = '" + name +
         "'; a.click();";
}

TEST(GtkDownloads, LinkDownloadsReachTheHandlerAndLandWhereItSays) {
  TempFolder home;
  const fs::path chosen = fs::path(home.path()) / "chosen";
  fs::create_directories(chosen);
  Harness h;
  TestPages pages;
  pages.html("/dl/page.html", "<!doctype html><title>downloads</title>");
  h.config().app_pages = pages.resolver();
  Seen seen;
  h.builder().setup([&](App& app) -> VoidResult {
    platform::WindowSpec params;
    params.label = "main";
    params.url = kPage;
    // Like the portal's guard: the page loads, nothing else does (no blob: or data: address).
    params.on_navigation = [&](platform::Window&, const platform::NavigationRequest& r) {
      const std::lock_guard lock(seen.mutex);
      seen.navigations.push_back(r.url);
      if (r.url == kPage) return platform::NavigationVerdict::Use;
      // A download request is handed to the download handler. Any other address is dropped and the
      // page stays.
      return r.asks_download ? platform::NavigationVerdict::Download
                             : platform::NavigationVerdict::Ignore;
    };
    // Called with Started, where rewriting `destination` picks the file and returning false
    // refuses, and again with Finished for downloads that went ahead.
    params.on_download = [&](platform::Window& w, DownloadEvent& e) {
      EXPECT_TRUE(app.is_main_thread());
      EXPECT_EQ(w.label(), "main");
      {
        const std::lock_guard lock(seen.mutex);
        seen.events.push_back(e);
      }
      if (e.kind == DownloadEvent::Kind::Finished) return true;
      const std::string name = e.destination.filename().string();
      if (name == "refused.txt") return false;
      // broken.txt is pointed into a folder that does not exist, so its Finished event reports
      // failure.
      e.destination = name == "broken.txt" ? fs::path(home.path()) / "no-such-folder" / name
                                           : chosen / ("saved-" + name);
      return true;
    };
    auto built = app.build_window(std::move(params));
    if (!built) return unexpected(built.error());
    app.tasks().spawn([&, window = *built] {
      ASSERT_TRUE(page_reaches(app, *window, "return document.title;", "\"downloads\""));
      (void)page_value(app, *window, click("blob", "report.txt", "blob-bytes"));
      // Waiting for each Finished before the next click keeps the events in Started/Finished pairs
      // in click order.
      EXPECT_TRUE(eventually_on_main(app, [&] { return seen.finished() == 1; }));
      (void)page_value(app, *window, click("data", "note.txt", "data-bytes"));
      EXPECT_TRUE(eventually_on_main(app, [&] { return seen.finished() == 2; }));
      (void)page_value(app, *window, click("blob", "broken.txt", "lost"));
      EXPECT_TRUE(eventually_on_main(app, [&] { return seen.finished() == 3; }));
      (void)page_value(app, *window, click("blob", "refused.txt", "never"));
      // A link that does not ask to download is only refused: no download, the page stays.
      (void)page_value(app, *window,
                       "const p = document.createElement('a');"
                       " p.href = 'data:text/html,<title>title</title>'; p.click();"
                       " const q = document.createElement('a');"
                       " q.href = URL.createObjectURL(new Blob(['x'])); q.click();");
      // A frame of a data address that is refused is no download.
      (void)page_value(app, *window,
                       "const f = document.createElement('iframe');"
                       " f.src = 'data:text/html,<p>frame</p>'; document.body.appendChild(f);");
      // Gives the refused links and the frame time to produce any stray download event before the
      // page is checked and the events are counted.
      std::this_thread::sleep_for(std::chrono::milliseconds(800));
      EXPECT_EQ(page_value(app, *window, "return document.title;"), "\"downloads\"");
      app.exit(0);
    });
    return Ok{};
  });
  EXPECT_EQ(h.run().code, 0);

  const auto events = seen.all();
  // Three Started/Finished pairs, plus a Started for refused.txt with no Finished.
  ASSERT_EQ(events.size(), 7u);
  // WebKit proposes a name in the XDG download folder, or in ~/Downloads when none is set.
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  const fs::path downloads =
      folder != nullptr ? fs::path(folder) : fs::path(g_get_home_dir()) / "Downloads";
  const auto started = [&](size_t i, const std::string& scheme, const std::string& name) {
    SCOPED_TRACE(name);
    EXPECT_EQ(events[i].kind, DownloadEvent::Kind::Started);
    // rfind from position 0 is a prefix test on the address.
    EXPECT_EQ(events[i].url.rfind(scheme, 0), 0u) << events[i].url;
    EXPECT_EQ(events[i].destination, downloads / name) << "the proposal is WebKit's name";
  };
  const auto finished = [&](size_t i, const fs::path& path, bool success) {
    SCOPED_TRACE(path.string());
    EXPECT_EQ(events[i].kind, DownloadEvent::Kind::Finished);
    EXPECT_EQ(events[i].url, events[i - 1].url);
    EXPECT_EQ(events[i].saved_path, std::optional<fs::path>(path));
    EXPECT_EQ(events[i].success, success);
  };
  started(0, "blob:tavrin-app://localhost/", "report.txt");
  finished(1, chosen / "saved-report.txt", true);
  started(2, "data:text/plain,", "note.txt");
  finished(3, chosen / "saved-note.txt", true);
  started(4, "blob:", "broken.txt");
  finished(5, fs::path(home.path()) / "no-such-folder" / "broken.txt", false);
  started(6, "blob:", "refused.txt");
  EXPECT_EQ(contents(chosen / "saved-report.txt"), "blob-bytes");
  EXPECT_EQ(contents(chosen / "saved-note.txt"), "data-bytes");
  // Only the two successful saves land in `chosen`. The broken one was aimed elsewhere and the
  // refused one was never written.
  EXPECT_EQ(std::distance(fs::directory_iterator(chosen), fs::directory_iterator()), 2);
  EXPECT_FALSE(fs::exists(downloads / "refused.txt"));
  // The navigation handler was asked about each link and refused it.
  const std::lock_guard lock(seen.mutex);
  // The four download links and the two plain links are each asked about. Other navigations, such
  // as the page or the frame, may add more, hence a lower bound.
  EXPECT_GE(seen.navigations.size(), 6u);
}

}  // namespace
}  // namespace tavrin::test
