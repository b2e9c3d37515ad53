// The program's new-window guard, document windows and outside links in real windows: a
// portal page's pop-ups become scriptable portal windows, a signed document link opens a
// document window while the page stays, and a link handed to the system twice at once goes
// out once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

constexpr char kDocument[] = "https://store-a.tavrin.net/storage/v1/object/sign/x.pdf?token=t1";
constexpr char kMail[] = "mailto:ward@tavrin.net";
// A one-page PDF, which WebKit shows in its own viewer.
constexpr char kPdf[] =
    "%PDF-1.1\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
    "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
    "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>endobj\n"
    "trailer<</Root 1 0 R>>\n%%EOF\n";

HttpResponse html(const std::string& body) {
  return HttpResponse{200, {{"Content-Type", "text/html"}}, "<!doctype html>" + body};
}

std::optional<std::string> json(const std::string& text) { return text; }

TEST(GtkCoreWindows, PopUpsDocumentLinksAndOutsideLinks) {
  TestPortal portal;
  portal.server().serve("/", html(std::string("<title>Ward</title><a id=doc href=\"") + kDocument +
                                  "\">report</a><a id=mail href=\"" + kMail + "\">mail</a>"));
  portal.server().serve("/a", html("<title>Ward A</title>"));
  portal.server().serve("/b", html("<title>Ward B</title>"));
  portal.server().serve("/storage/v1/object/sign/x.pdf",
                        HttpResponse{200, {{"Content-Type", "application/pdf"}}, kPdf});
  Harness h;
  const auto shell = make_hospital_shell();
  OpenerSpy opener;
  shell->opener = opener.fn();
  h.builder().manage(shell);
  std::atomic<int> mail_asked{0};
  h.builder().setup([&](App& app) -> VoidResult {
    portal.wire(dynamic_cast<platform::GtkApp&>(app).web_context());
    platform::WindowSpec params =
        portal_window_builder(app, shell, "main", portal.url("/"), kMainWidth, kMainHeight,
                              kMainMinWidth, kMainMinHeight);
    // Counts what the guard is asked about the mail link; the guard itself decides.
    params.on_navigation = [guard = params.on_navigation, &mail_asked](
                               platform::Window& w, const platform::NavigationRequest& r) {
      if (r.url == kMail) ++mail_asked;
      return guard(w, r);
    };
    auto built = app.build_window(std::move(params));
    if (!built) return unexpected(built.error());
    app.tasks().spawn([&, main = *built] {
      const ExitAtEnd end(app);
      ASSERT_TRUE(page_reaches(app, *main, "return document.title;", "\"Ward\"", kPageWait));

      // Two pop-ups for the portal's origin: portal-1 and portal-2, handed back to the page.
      EXPECT_EQ(page_value(app, *main,
                           "window.marker = 42; window.a = window.open('/a');"
                           " window.b = window.open('/b'); return [a !== null, b !== null];"),
                json("[true,true]"));
      EXPECT_TRUE(page_reaches(app, *main,
                               "return [a.closed, a.location.href, a.document.title,"
                               " b.closed, b.location.href, b.document.title];",
                               "[false,\"" + portal.url("/a") + "\",\"Ward A\",false,\"" +
                                   portal.url("/b") + "\",\"Ward B\"]",
                               kPageWait));
      EXPECT_EQ(app.window_labels(), (std::vector<std::string>{"main", "portal-1", "portal-2"}));
      if (const auto popup = app.window("portal-1")) {
        EXPECT_EQ(page_value(app, *popup, "return navigator.userAgent;"),
                  json("\"" + user_agent(shell->version) + "\""));
        // The network backend titles every portal window with the product name.
        EXPECT_TRUE(
            eventually_on_main(app, [&] { return popup->title().value_or("") == kProductName; }));
      }

      // A signed document link opens document-3; the portal page stays where it was.
      (void)page_value(app, *main, "document.getElementById('doc').click();");
      ASSERT_TRUE(eventually_on_main(
          app, [&] { return app.window("document-3") != nullptr; }, kPageWait));
      const auto document = app.window("document-3");
      EXPECT_TRUE(page_reaches(app, *document, "return [location.href, document.contentType];",
                               std::string("[\"") + kDocument + "\",\"application/pdf\"]",
                               kPageWait));
      EXPECT_EQ(document->title().value_or(""), "Document \u2014 Tavrin Hospital");
      EXPECT_EQ(page_value(app, *document, "return navigator.userAgent;"),
                json("\"" + user_agent(shell->version) + "\""));
      EXPECT_EQ(page_value(app, *main, "return [location.href, document.title, window.marker];"),
                json("[\"" + portal.url("/") + "\",\"Ward\",42]"));
      EXPECT_EQ(main->url().value_or(""), portal.url("/"));
      EXPECT_EQ(app.window_labels(),
                (std::vector<std::string>{"main", "portal-1", "portal-2", "document-3"}));

      // The mail link clicked twice within 2 s goes to the system once.
      (void)page_value(app, *main,
                       "const m = document.getElementById('mail'); m.click(); m.click();");
      EXPECT_TRUE(eventually_on_main(app, [&] { return mail_asked == 2; }));
      EXPECT_EQ(opener.urls(), std::vector<std::string>{kMail});
      // Once the 2 s have passed it goes again.
      shell->last_external.with([](std::optional<LastExternal>& last) {
        ASSERT_TRUE(last);
        last->at -= std::chrono::seconds(2);
      });
      (void)page_value(app, *main, "document.getElementById('mail').click();");
      EXPECT_TRUE(eventually_on_main(app, [&] { return mail_asked == 3; }));
      EXPECT_EQ(opener.urls(), (std::vector<std::string>{kMail, kMail}));
      EXPECT_EQ(page_value(app, *main, "return [location.href, window.marker];"),
                json("[\"" + portal.url("/") + "\",42]"));
    });
    return Ok{};
  });
  EXPECT_EQ(h.run({}, std::chrono::seconds(120)).code, 0);
  EXPECT_EQ(shell->window_counter.load(), 3u);
}

}  // namespace
}  // namespace tavrin::test
