// A real window's page events and page calls: loads with their address, title changes, a
// script run in the page, the zoom.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "harness.h"
#include "page_script.h"
#include "program_run.h"
#include "test_pages.h"

namespace tavrin::test {
namespace {

using platform::App;
using platform::PageLoad;
using VoidResult = Result<void, std::string>;

constexpr char kPage[] = "tavrin-app://localhost/events.html";

TEST(GtkPageEvents, LoadsTitlesScriptsAndZoomReachThePage) {
  TestPages pages;
  pages.html("/events.html", "<!doctype html><title>first</title>");
  Harness h;
  h.config().app_pages = pages.resolver();
  std::mutex mutex;
  std::vector<std::string> events;
  const auto note = [&](std::string e) {
    const std::lock_guard lock(mutex);
    events.push_back(std::move(e));
  };
  h.builder().setup([&](App& app) -> VoidResult {
    platform::WindowSpec params;
    params.label = "main";
    params.url = kPage;
    params.on_page_load = [&](platform::Window& w, const PageLoad& load) {
      EXPECT_EQ(w.label(), "main");
      const char* stage = load.stage == PageLoad::Stage::Started     ? "started "
                          : load.stage == PageLoad::Stage::Committed ? "committed "
                                                                     : "finished ";
      note(stage + load.url);
    };
    params.on_page_title = [&](platform::Window&, std::string_view title) {
      note("title " + std::string(title));
    };
    auto built = app.build_window(std::move(params));
    if (!built) return unexpected(built.error());
    app.tasks().spawn([&, window = *built] {
      EXPECT_TRUE(eventually_on_main(app, [&] {
        const std::lock_guard lock(mutex);
        return std::count(events.begin(), events.end(), std::string("finished ") + kPage) == 1 &&
               std::count(events.begin(), events.end(), "title first") == 1;
      }));
      EXPECT_TRUE(window->eval_js("document.title = 'second';").has_value());
      EXPECT_TRUE(eventually_on_main(app, [&] {
        const std::lock_guard lock(mutex);
        return events.back() == "title second";
      }));
      EXPECT_TRUE(window->set_zoom(1.25).has_value());
      double zoom = 0;
      (void)app.run_on_main([&] {
        zoom =
            webkit_web_view_get_zoom_level(dynamic_cast<platform::WebWindow&>(*window).web_view());
      });
      EXPECT_DOUBLE_EQ(zoom, 1.25);
      EXPECT_FALSE(window->set_zoom(0).has_value());
      app.exit(0);
    });
    return Ok{};
  });
  EXPECT_EQ(h.run().code, 0);
  // The title may come before or after the load's end.
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0], std::string("started ") + kPage);
  EXPECT_EQ(events[1], std::string("committed ") + kPage);
  EXPECT_EQ(std::count(events.begin(), events.end(), std::string("finished ") + kPage), 1);
  EXPECT_LT(std::find(events.begin(), events.end(), "title first"),
            std::find(events.begin(), events.end(), "title second"));
}

// WebKit reports a load that found nothing as finished, once its error page is up: the event
// says it failed. A reload there asks the network again (WebKit's own would show the error
// page again as loaded), and the next load that works is not failed.
TEST(GtkPageEvents, AFailedLoadFinishesAsFailed) {
  TestPages pages;
  pages.html("/events.html", "<!doctype html><title>first</title>");
  Harness h;
  h.config().app_pages = pages.resolver();
  std::mutex mutex;
  std::vector<std::string> events;
  const std::string refused = "http://127.0.0.1:" + std::to_string(closed_port()) + "/";
  h.builder().setup([&](App& app) -> VoidResult {
    platform::WindowSpec params;
    params.label = "main";
    params.url = refused;
    params.on_page_load = [&](platform::Window&, const PageLoad& load) {
      if (load.stage != PageLoad::Stage::Finished) return;
      const std::lock_guard lock(mutex);
      events.push_back(load.failed ? std::string("failed") : "loaded " + load.url);
    };
    auto built = app.build_window(std::move(params));
    if (!built) return unexpected(built.error());
    app.tasks().spawn([&, window = *built] {
      // The failed load, then the error page's own load.
      EXPECT_TRUE(eventually_on_main(app, [&] {
        const std::lock_guard lock(mutex);
        return events.size() >= 2;
      }));
      EXPECT_TRUE(window->reload().has_value());
      EXPECT_TRUE(eventually_on_main(app, [&] {
        const std::lock_guard lock(mutex);
        return events.size() >= 4;
      }));
      EXPECT_TRUE(window->navigate(kPage).has_value());
      EXPECT_TRUE(eventually_on_main(app, [&] {
        const std::lock_guard lock(mutex);
        return events.back() == std::string("loaded ") + kPage;
      }));
      app.exit(0);
    });
    return Ok{};
  });
  EXPECT_EQ(h.run().code, 0);
  EXPECT_EQ(events, (std::vector<std::string>{"failed", "failed", "failed", "failed",
                                              std::string("loaded ") + kPage}));
}

}  // namespace
}  // namespace tavrin::test
