// The navigation handler in a real window: asked for the page and for every frame inside it,
// and its refusal keeps either from loading.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "page_script.h"
#include "test_pages.h"

namespace tavrin::test {
namespace {

using platform::App;
using VoidResult = Result<void, std::string>;

// Origin of the app pages that pages.resolver() serves. Each URL the handler is expected to see is
// this origin with a path appended.
constexpr char kBase[] = "tavrin-app://localhost";

// The handler adds requests on the main thread while the spawned task reads them, so both sides
// take the mutex. The mutex is mutable so that the const saw can lock it.
class Asked {
 public:
  void add(const platform::NavigationRequest& r) {
    const std::lock_guard lock(mutex_);
    requests_.push_back(r);
  }
  bool saw(const std::string& url) const {
    const std::lock_guard lock(mutex_);
    return std::any_of(requests_.begin(), requests_.end(),
                       [&](const auto& r) { return r.url == url; });
  }

 private:
  mutable std::mutex mutex_;
  std::vector<platform::NavigationRequest> requests_;
};

TEST(GtkNavigation, EveryFrameAsksAndARefusalStopsIt) {
  Harness h;
  TestPages pages;
  // Each frame writes a mark into the parent's body dataset under its own key, so the test can
  // tell which frames ran.
  const auto frame_page = [](const std::string& mark) {
    return "<!doctype html><script>parent.document.body.dataset['" + mark +
           "'] = 'loaded';</script>";
  };
  pages.html("/nav/page.html",
             "<!doctype html><title>page</title><body>"
             "<iframe src=\"/nav/frame.html\"></iframe>"
             "<iframe src=\"/nav/refused-frame.html\"></iframe></body>");
  pages.html("/nav/frame.html", frame_page("frame"));
  pages.html("/nav/refused-frame.html", frame_page("refused"));
  pages.html("/nav/refused-page.html", "<!doctype html><title>refused</title>");
  h.config().app_pages = pages.resolver();
  Asked asked;
  h.builder().setup([&](App& app) -> VoidResult {
    platform::WindowSpec params;
    params.label = "main";
    params.url = std::string(kBase) + "/nav/page.html";
    // Refuses any URL containing "refused". That covers one of the two frames and both later
    // attempts to leave the page.
    params.on_navigation = [&](platform::Window& w, const platform::NavigationRequest& r) {
      EXPECT_TRUE(app.is_main_thread());
      EXPECT_EQ(w.label(), "main");
      asked.add(r);
      return r.url.find("refused") == std::string::npos ? platform::NavigationVerdict::Use
                                                        : platform::NavigationVerdict::Ignore;
    };
    auto built = app.build_window(std::move(params));
    if (!built) return unexpected(built.error());
    app.tasks().spawn([&, window = *built] {
      // Once the allowed frame has left its mark, the page and both iframes have been put to the
      // handler.
      EXPECT_TRUE(page_reaches(app, *window, "return document.body.dataset.frame;", "\"loaded\""));
      EXPECT_TRUE(asked.saw(std::string(kBase) + "/nav/page.html"));
      EXPECT_TRUE(asked.saw(std::string(kBase) + "/nav/frame.html"));
      EXPECT_TRUE(asked.saw(std::string(kBase) + "/nav/refused-frame.html"));

      // The page itself tries to leave, and the shell is asked to load a refused page.
      (void)page_value(app, *window, "location.href = '/nav/refused-page.html';");
      (void)window->navigate(std::string(kBase) + "/nav/refused-page.html?by=shell");
      // Only the shell's request is waited for. The page's own attempt was made before it, so that
      // attempt is checked next without waiting.
      EXPECT_TRUE(eventually_on_main(
          app, [&] { return asked.saw(std::string(kBase) + "/nav/refused-page.html?by=shell"); }));
      EXPECT_TRUE(asked.saw(std::string(kBase) + "/nav/refused-page.html"));
      // Gives a wrongly allowed load time to land before the URL and title are checked.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_EQ(window->url().value_or(""), std::string(kBase) + "/nav/page.html");
      // dataset.refused is undefined, and JSON writes undefined as null inside an array. So null
      // shows that the refused frame's script never ran.
      EXPECT_EQ(page_value(app, *window, "return [document.title, document.body.dataset.refused];"),
                std::optional<std::string>("[\"page\",null]"));
      app.exit(0);
    });
    return Ok{};
  });
  EXPECT_EQ(h.run().code, 0);
  // Nothing refused was ever fetched.
  EXPECT_FALSE(pages.was_asked("/nav/refused-frame.html"));
  EXPECT_FALSE(pages.was_asked("/nav/refused-page.html"));
}

}  // namespace
}  // namespace tavrin::test
