// A portal page's requests for new windows, answered by the new-window handler: the window it
// builds is the live result of the page's open call, and loads under its own guard.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "page_script.h"
#include "test_portal.h"

namespace tavrin::test {
namespace {

using platform::App;
using VoidResult = Result<void, std::string>;

// Navigation handlers fill the log and the test task reads it, hence the mutex.
struct Log {
  std::mutex mutex;
  std::vector<std::string> urls;
  void add(std::string url) {
    const std::lock_guard lock(mutex);
    urls.push_back(std::move(url));
  }
  bool has(const std::string& url) {
    const std::lock_guard lock(mutex);
    for (const auto& u : urls)
      if (u == url) return true;
    return false;
  }
};

// Every test page gets status 200, a text/html type and the doctype prefix.
HttpResponse html(const std::string& body) {
  return HttpResponse{200, {{"Content-Type", "text/html"}}, "<!doctype html>" + body};
}

TEST(GtkNewWindow, OpenGivesALiveWindowUnderItsOwnGuard) {
  TestPortal portal;
  portal.server().serve("/", html("<title>portal</title><a id=t target=_blank href=/tab>t</a>"));
  portal.server().serve("/popup", html("<title>popup</title>"));
  portal.server().serve("/tab", html("<title>tab</title>"));
  portal.server().serve("/popup-refused", html("<title>refused</title>"));
  Harness h;
  Log opener_log;
  Log popup_log;
  // Only the new-window handler writes this vector, and it is read only after run returns.
  std::vector<platform::NewWindowRequest> requests;
  // Counts accepted requests only, so labels follow their order. /popup gets portal-1, /deny is
  // refused before the increment, and /tab gets portal-2.
  std::atomic<int> counter{0};
  h.builder().setup([&](App& app) -> VoidResult {
    // The portal is wired to the GTK web context before the first window is built.
    portal.wire(dynamic_cast<platform::GtkApp&>(app).web_context());
    platform::WindowSpec params;
    params.label = "main";
    params.url = portal.url("/");
    params.user_agent = "TavrinTest/opener";
    params.on_navigation = [&](platform::Window&, const platform::NavigationRequest& r) {
      opener_log.add(r.url);
      return platform::NavigationVerdict::Use;
    };
    params.on_new_window =
        [&](platform::Window& opener,
            const platform::NewWindowRequest& r) -> std::optional<platform::WindowSpec> {
      EXPECT_EQ(opener.label(), "main");
      requests.push_back(r);
      // Returning no spec refuses the request, and the page's open call then gets null.
      if (r.url.find("/deny") != std::string::npos) return std::nullopt;
      platform::WindowSpec popup;
      popup.label = "portal-" + std::to_string(++counter);
      // The popup starts blank. The test expects it to end at the requested URL, seen by its own
      // handler and not by the opener's.
      popup.url = "about:blank";
      popup.user_agent = "TavrinTest/popup";
      // The test expects the open call's width and height features, 520 by 430, to win over this
      // size.
      popup.inner_size = {1200, 820};
      // This guard, not the opener's, is asked about the popup's loads. It refuses any URL
      // containing "refused".
      popup.on_navigation = [&](platform::Window& w, const platform::NavigationRequest& n) {
        EXPECT_NE(w.label(), "main");
        popup_log.add(n.url);
        return n.url.find("refused") == std::string::npos ? platform::NavigationVerdict::Use
                                                          : platform::NavigationVerdict::Ignore;
      };
      return popup;
    };
    auto built = app.build_window(std::move(params));
    if (!built) return unexpected(built.error());
    app.tasks().spawn([&, main = *built] {
      ASSERT_TRUE(page_reaches(app, *main, "return document.title;", "\"portal\""));
      EXPECT_EQ(page_value(app, *main,
                           "window.popup = window.open('/popup', '_blank',"
                           " 'width=520,height=430');"
                           "return window.popup !== null;"),
                std::optional<std::string>("true"));
      // The first accepted request is the open call just above, so its window holds the label
      // portal-1.
      auto popup = app.window("portal-1");
      ASSERT_TRUE(popup);
      // The opener reaches into the window it got: same origin, loaded, not closed.
      EXPECT_TRUE(page_reaches(app, *main,
                               "return [window.popup.closed, window.popup.location.href,"
                               " window.popup.document.title];",
                               "[false,\"" + portal.url("/popup") + "\",\"popup\"]"));
      // The popup's load of /popup went to its own guard and never to the opener's.
      EXPECT_TRUE(popup_log.has(portal.url("/popup")));
      EXPECT_FALSE(opener_log.has(portal.url("/popup")));
      // Each window keeps the user agent from its own spec.
      EXPECT_EQ(page_value(app, *popup, "return navigator.userAgent;"),
                std::optional<std::string>("\"TavrinTest/popup\""));
      EXPECT_EQ(page_value(app, *main, "return navigator.userAgent;"),
                std::optional<std::string>("\"TavrinTest/opener\""));
      // GTK calls run on the main thread, so the size is read through run_on_main while this task
      // waits.
      int width = 0;
      int height = 0;
      (void)app.run_on_main(
          [&] { gtk_window_get_default_size(gtk_window_of(*popup), &width, &height); });
      EXPECT_EQ(width, 520);
      EXPECT_EQ(height, 430);

      // The new window's own guard refuses its page's navigation.
      (void)page_value(app, *popup, "location.href = '/popup-refused';");
      EXPECT_TRUE(
          eventually_on_main(app, [&] { return popup_log.has(portal.url("/popup-refused")); }));
      // Leaves time for the refused load to happen, if it would, before the URL is checked.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_EQ(popup->url().value_or(""), portal.url("/popup"));

      // A refused request gives the page null; a link with a target asks too.
      EXPECT_EQ(page_value(app, *main, "return window.open('/deny') === null;"),
                std::optional<std::string>("true"));
      (void)page_value(app, *main, "document.getElementById('t').click();");
      // The click opens the tab asynchronously, so the test polls for its label.
      EXPECT_TRUE(eventually_on_main(app, [&] { return app.window("portal-2") != nullptr; }));
      EXPECT_TRUE(page_reaches(app, *app.window("portal-2"), "return document.title;", "\"tab\""));
      // Only three windows exist, because the refused open built none.
      EXPECT_EQ(app.window_labels(), (std::vector<std::string>{"main", "portal-1", "portal-2"}));
      app.exit(0);
    });
    return Ok{};
  });
  EXPECT_EQ(h.run().code, 0);
  // The three requests arrive in order: the popup, the refused /deny, and the tab link.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].url, portal.url("/popup"));
  EXPECT_TRUE(requests[0].is_user_gesture) << "a script run by the shell counts as a gesture";
  EXPECT_EQ(requests[1].url, portal.url("/deny"));
  EXPECT_EQ(requests[2].url, portal.url("/tab"));
  // The portal's traffic went through its proxy, which recorded each tunnel asked for.
  EXPECT_FALSE(portal.proxy().tunnels_asked().empty());
  EXPECT_EQ(portal.proxy().tunnels_asked()[0], "hospital.tavrin.net:443");
}

}  // namespace
}  // namespace tavrin::test
