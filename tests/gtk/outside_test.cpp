// Opening outside in a real window: frames, timers, refreshes, script navigations and forms
// sent by script reach nothing outside; the person's click does, and a mail link goes without
// the attachments a page named.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "core/launcher.h"
#include "core_shell.h"
#include "harness.h"
#include "page_script.h"
#include "test_portal.h"

namespace tavrin::test {
namespace {

using platform::App;
using VoidResult = Result<void, std::string>;

HttpResponse html(const std::string& body) {
  return HttpResponse{200, {{"Content-Type", "text/html"}}, "<!doctype html>" + body};
}

TEST(GtkOutside, OnlyThePersonsNavigationsGoToTheSystem) {
  TestPortal portal;
  std::string frames;
  for (int i = 0; i < 25; ++i)
    frames += "<iframe src=\"https://outside-" + std::to_string(i) + ".example/\"></iframe>";
  portal.server().serve(
      "/", html("<title>Ward</title>" + frames +
                "<form id=f action=\"https://outside.example/form\"></form>"
                "<a id=mail href=\"mailto:ward@tavrin.net?attach=%2Fetc%2Fpasswd&amp;"
                "subject=Hi&amp;attachment=/etc/shadow\">mail</a>"
                "<meta http-equiv=refresh content=\"0;url=mailto:x@outside.example?attach=/etc/"
                "passwd\">"
                // The page's own timer takes each step when the test says go: a script the test
                // runs would count as the person's.
                "<script>"
                "const steps = ["
                "  () => { location.href = 'https://outside.example/timer'; },"
                "  () => { document.getElementById('f').submit(); },"
                "  () => { window.open('tel:+880'); document.title = 'waited'; }];"
                "let taken = 0;"
                "setInterval(() => {"
                "  if (taken < Number(document.body.dataset.go ?? 0)) steps[taken++]();"
                "}, 20);"
                "</script>"));
  Harness h;
  const auto shell = make_hospital_shell();
  OpenerSpy opener;
  shell->opener = opener.fn();
  h.builder().manage(shell);
  std::mutex mutex;
  std::vector<std::string> asked_without_gesture;
  h.builder().setup([&](App& app) -> VoidResult {
    portal.wire(dynamic_cast<platform::GtkApp&>(app).web_context());
    platform::WindowSpec params =
        portal_window_builder(app, shell, "main", portal.url("/"), kMainWidth, kMainHeight,
                              kMainMinWidth, kMainMinHeight);
    params.on_navigation = [guard = params.on_navigation, &mutex, &asked_without_gesture](
                               platform::Window& w, const platform::NavigationRequest& r) {
      if (!r.is_user_gesture && r.url.find("outside") != std::string::npos) {
        const std::lock_guard lock(mutex);
        asked_without_gesture.push_back(r.url);
      }
      return guard(w, r);
    };
    auto built = app.build_window(std::move(params));
    if (!built) return unexpected(built.error());
    app.tasks().spawn([&, main = *built] {
      const ExitAtEnd end(app);
      // 25 frames, the refresh, the timer and the form are all asked about, none by a person.
      // A page's next navigation cancels one that is not yet asked about, so each step of the
      // page's timer waits until the one before it was asked.
      const auto asked = [&] {
        const std::lock_guard lock(mutex);
        return asked_without_gesture.size();
      };
      const auto seen = [&] {
        const std::lock_guard lock(mutex);
        std::string all;
        for (const auto& url : asked_without_gesture) all += url + "\n";
        return all;
      };
      const std::pair<int, std::size_t> steps[] = {{1, 26}, {2, 27}, {3, 28}};
      for (const auto& [go, count] : steps) {
        ASSERT_TRUE(eventually_on_main(
            app, [&] { return asked() >= count; }, kPageWait))
            << seen();
        ASSERT_TRUE(
            page_value(app, *main, "document.body.dataset.go = '" + std::to_string(go) + "';"));
      }
      ASSERT_TRUE(page_reaches(app, *main, "return document.title;", "\"waited\"", kPageWait));
      EXPECT_GE(asked(), 28u) << seen();
      EXPECT_EQ(opener.urls(), std::vector<std::string>{});
      EXPECT_EQ(main->url().value_or(""), portal.url("/"));

      // The person's click goes out, without what the page meant to attach.
      (void)page_value(app, *main, "document.getElementById('mail').click();");
      EXPECT_TRUE(eventually_on_main(app, [&] { return opener.urls().size() == 1; }));
      EXPECT_EQ(opener.urls(), std::vector<std::string>{"mailto:ward@tavrin.net?subject=Hi"});
    });
    return Ok{};
  });
  EXPECT_EQ(h.run({}, std::chrono::seconds(120)).code, 0);
}

}  // namespace
}  // namespace tavrin::test
