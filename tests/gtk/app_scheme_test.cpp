// The app scheme in a real window: the built-in pages under their policy, a secure context
// with working storage, and nothing for other paths or hosts.
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "core/app_scheme.h"
#include "core_shell.h"
#include "harness.h"
#include "page_script.h"
#include "shell/gtk/gtk_app.h"
#include "test_pages.h"
#include "test_portal.h"

namespace tavrin::test {
namespace {

using platform::App;
using VoidResult = Result<void, std::string>;

const AppConfig& hospital_config() {
  static const AppConfig c = [] {
    auto built = build_app_config(kBuildIdentity);
    if (!built) std::abort();
    return *built;
  }();
  return c;
}

platform::WindowSpec page_window(std::string url) {
  platform::WindowSpec params;
  params.label = "main";
  params.url = std::move(url);
  params.title = "pages";
  return params;
}

TEST(GtkAppScheme, BuiltInPagesRunTheirOwnScriptsOnlyAndAreSecureContexts) {
  Harness h;
  TestPages pages(app_page_resolver(hospital_config()));
  // A page of the app's origin under the real policy: its script file runs, its inline
  // script (whose hash is not in the policy) does not.
  pages.html("/test/policy.html",
             "<!doctype html><title>policy</title><script src=\"/test/policy.js\"></script>"
             "<script>document.title = 'inline ran';</script>",
             hospital_config().page_csp);
  pages.script("/test/policy.js", "document.documentElement.dataset.external = 'ran';");
  h.config().app_pages = pages.resolver();
  bool ok = false;
  h.builder().setup([&](App& app) -> VoidResult {
    auto built = app.build_window(page_window("tavrin-app://localhost/index.html"));
    if (!built) return unexpected(built.error());
    app.tasks().spawn([&, window = *built] {
      // The real start page's module ran under the real policy: with no portal in its query it
      // says the portal cannot be reached.
      const bool start_page_ran =
          page_reaches(app, *window, "return document.body.dataset.state;", "\"unreachable\"");
      const auto secure = page_value(app, *window,
                                     "const key = await crypto.subtle.generateKey("
                                     "{name: 'AES-GCM', length: 256}, false, ['encrypt']);"
                                     "localStorage.setItem('k', 'v');"
                                     "return [isSecureContext, key.extractable,"
                                     " localStorage.getItem('k')];");
      const auto idb = page_value(app, *window,
                                  "return await new Promise((ok, no) => {"
                                  " const r = indexedDB.open('t', 1);"
                                  " r.onupgradeneeded = () => r.result.createObjectStore('s');"
                                  " r.onsuccess = () => ok(r.result.objectStoreNames.length);"
                                  " r.onerror = () => no(String(r.error)); });");
      (void)window->navigate("tavrin-app://localhost/test/policy.html");
      const bool external_ran = page_reaches(
          app, *window, "return document.documentElement.dataset.external;", "\"ran\"");
      const auto title = page_value(app, *window, "return document.title;");
      ok = start_page_ran && external_ran;
      EXPECT_TRUE(start_page_ran);
      EXPECT_EQ(secure, std::optional<std::string>("[true,false,\"v\"]"));
      EXPECT_EQ(idb, std::optional<std::string>("1"));
      EXPECT_TRUE(external_ran);
      EXPECT_EQ(title, std::optional<std::string>("\"policy\"")) << "the inline script ran";
      app.exit(0);
    });
    return Ok{};
  });
  EXPECT_EQ(h.run().code, 0);
  EXPECT_TRUE(ok);
  // The website data lives in the app's own folder.
  const std::filesystem::path data =
      std::filesystem::path(g_get_user_data_dir()) / h.config().identifier;
  EXPECT_TRUE(std::filesystem::exists(data)) << data;
}

TEST(GtkAppScheme, OtherPathsAndHostsGetNothing) {
  Harness h;
  TestPages pages(app_page_resolver(hospital_config()));
  // No policy here, so that the page may fetch and show what it gets.
  pages.html("/test/open.html", "<!doctype html><title>open</title>");
  h.config().app_pages = pages.resolver();
  h.builder().setup([&](App& app) -> VoidResult {
    auto built = app.build_window(page_window("tavrin-app://localhost/test/open.html"));
    if (!built) return unexpected(built.error());
    app.tasks().spawn([&, window = *built] {
      EXPECT_TRUE(page_reaches(app, *window, "return document.title;", "\"open\""));
      const auto statuses = page_value(
          app, *window,
          "const out = [];"
          "for (const p of ['/nope.html', '/', '/index.html', '/desk/']) {"
          "  const r = await fetch(p); out.push(r.status); }"
          "const r = await fetch('/index.html');"
          "out.push(r.headers.get('content-type'), r.headers.get('content-security-policy'));"
          "return out;");
      const std::string csp = hospital_config().page_csp;
      EXPECT_EQ(statuses,
                std::optional<std::string>("[404,404,200,404,\"text/html\",\"" + csp + "\"]"));
      // Another host of the scheme never reaches the page table.
      const auto before = pages.asked().size();
      (void)window->navigate("tavrin-app://elsewhere/index.html");
      EXPECT_TRUE(page_reaches(app, *window, "return location.host;", "\"elsewhere\""));
      EXPECT_EQ(page_value(app, *window, "return document.title;"),
                std::optional<std::string>("\"\""));
      EXPECT_EQ(pages.asked().size(), before);
      app.exit(0);
    });
    return Ok{};
  });
  EXPECT_EQ(h.run().code, 0);
}

// A portal page gets nothing of the app scheme: no built-in module to import, no built-in
// script to load, nothing to fetch; the same window then shows the start page as before.
TEST(GtkAppScheme, AnotherOriginGetsNothingOfTheAppsFiles) {
  TestPortal portal;
  portal.server().serve(
      "/", HttpResponse{200,
                        {{"Content-Type", "text/html"}},
                        "<!doctype html><title>portal</title><body><script"
                        " src=\"tavrin-app://localhost/offline.js\" referrerpolicy=no-referrer"
                        " onload=\"document.body.dataset.classic = 'loaded'\""
                        " onerror=\"document.body.dataset.classic = 'refused'\"></script>"
                        "<iframe id=f src=\"tavrin-app://localhost/index.html\"></iframe>"});
  Harness h;
  h.config().app_pages = app_page_resolver(hospital_config());
  h.builder().setup([&](App& app) -> VoidResult {
    portal.wire(dynamic_cast<platform::GtkApp&>(app).web_context());
    auto built = app.build_window(page_window(portal.url("/")));
    if (!built) return unexpected(built.error());
    app.tasks().spawn([&, window = *built] {
      const ExitAtEnd end(app);
      ASSERT_TRUE(page_reaches(app, *window, "return document.title;", "\"portal\""))
          << page_value(app, *window, "return [location.href, document.documentElement.outerHTML];")
                 .value_or("none");
      EXPECT_TRUE(page_reaches(app, *window, "return document.body.dataset.classic ?? null;",
                               "\"refused\""));
      EXPECT_EQ(page_value(app, *window,
                           "const out = [];"
                           "for (const m of ['desk/lib/seal.js', 'offline.js']) {"
                           "  try { out.push(Object.keys(await import("
                           "'tavrin-app://localhost/' + m)).length); }"
                           "  catch { out.push('refused'); } }"
                           "try { await fetch('tavrin-app://localhost/index.html');"
                           " out.push('fetched'); } catch { out.push('refused'); }"
                           "return out;"),
                std::optional<std::string>(R"(["refused","refused","refused"])"));
      // The start page in the same window still loads its own modules.
      ASSERT_TRUE(window->navigate("tavrin-app://localhost/index.html"));
      EXPECT_TRUE(
          page_reaches(app, *window, "return document.body.dataset.state;", "\"unreachable\""));
      EXPECT_EQ(page_value(app, *window,
                           "return Object.keys(await import('/desk/lib/seal.js')).length > 0;"),
                std::optional<std::string>("true"));
    });
    return Ok{};
  });
  EXPECT_EQ(h.run().code, 0);
}

// The app's files that the app scheme answered in a web view, whatever the page then made of
// them.
class ServedFiles {
 public:
  // Main thread.
  void watch(WebKitWebView* view) {
    g_signal_connect(view, "resource-load-started", G_CALLBACK(&on_started), this);
  }
  std::vector<std::string> uris() const {
    const std::lock_guard lock(mutex_);
    return uris_;
  }

 private:
  static void on_started(WebKitWebView*, WebKitWebResource* resource, WebKitURIRequest*,
                         gpointer self) {
    g_signal_connect(resource, "finished", G_CALLBACK(&on_finished), self);
  }
  static void on_finished(WebKitWebResource* resource, gpointer self) {
    auto& s = *static_cast<ServedFiles*>(self);
    const std::string uri = webkit_web_resource_get_uri(resource);
    WebKitURIResponse* response = webkit_web_resource_get_response(resource);
    if (!uri.starts_with("tavrin-app:") || response == nullptr ||
        webkit_uri_response_get_status_code(response) != 200)
      return;
    const std::lock_guard lock(s.mutex_);
    s.uris_.push_back(uri);
  }
  mutable std::mutex mutex_;
  std::vector<std::string> uris_;
};

// What a portal can make of a window that is not on a built-in page gets none of the app's
// files either: a blob page of its own in the window `main` (a classic script, an image, a
// stylesheet, a module, and a module in an opaque frame of that page), a pop-up it has sent to
// about:blank, and a pop-up whose page it stopped on its way. The program's own window builder
// and guard let each of those pages load.
TEST(GtkAppScheme, APortalsBlobPageAndPopUpsGetNothingOfTheAppsFiles) {
  TestPortal portal;
  const auto page = [](const std::string& title) {
    return HttpResponse{200, {{"Content-Type", "text/html"}}, "<!doctype html><title>" + title};
  };
  portal.server().serve("/", page("portal"));
  portal.server().serve("/popup", page("popup"));
  HttpResponse slow = page("slow");
  slow.delay = std::chrono::seconds(60);
  portal.server().serve("/slow", slow);
  // Each way of asking, from the document `d`; a promise of "loaded" or "refused" for each.
  const std::string asks =
      "const ask = (d) => { const load = (tag, attrs) => new Promise((done) => {"
      "  const e = d.createElement(tag); Object.assign(e, attrs);"
      "  e.onload = () => done('loaded'); e.onerror = () => done('refused'); d.head.append(e); });"
      " return Promise.all([load('script', {src: 'tavrin-app://localhost/offline.js'}),"
      "  load('img', {src: 'tavrin-app://localhost/tavrin-logo.png'}),"
      "  load('link', {rel: 'stylesheet', href: 'tavrin-app://localhost/offline.css'}),"
      "  d.defaultView.eval(\"import('tavrin-app://localhost/desk/lib/seal.js')\")"
      "   .then(() => 'loaded', () => 'refused')]); };";
  const std::string none = R"(["refused","refused","refused","refused"])";
  // The blob page runs the same asks itself, then a frame with an opaque origin imports a module.
  const std::string blob_page =
      "<!doctype html><title>blob</title><body><script type=module>" + asks +
      " const out = await ask(document);"
      " const f = document.createElement('iframe'); f.sandbox = 'allow-scripts';"
      " f.srcdoc = '<script type=module>import(\"tavrin-app://localhost/desk/lib/seal.js\")"
      ".then(() => parent.postMessage(\"loaded\", \"*\"), () => parent.postMessage(\"refused\","
      " \"*\"));</' + 'script>';"
      " out.push(await new Promise((done) => { addEventListener('message', (e) => done(e.data),"
      " {once: true}); document.body.append(f); }));"
      " document.title = JSON.stringify(out);</script>";

  ServedFiles served;
  Harness h;
  h.config().app_pages = app_page_resolver(hospital_config());
  const auto shell = make_hospital_shell();
  h.builder().manage(shell);
  h.builder().setup([&](App& app) -> VoidResult {
    portal.wire(dynamic_cast<platform::GtkApp&>(app).web_context());
    auto built = build_main_window(app, shell, portal.url("/"));
    if (!built) return unexpected(built.error());
    app.tasks().spawn([&, window = *built] {
      const ExitAtEnd end(app);
      ASSERT_TRUE(page_reaches(app, *window, "return document.title;", "\"portal\"", kPageWait));
      // The portal's own blob page in the window `main`. WebKit's own cross-origin checks keep
      // the files from that page as well, so what counts is whether the app scheme answered.
      (void)app.run_on_main(
          [&] { served.watch(dynamic_cast<platform::WebWindow&>(*window).web_view()); });
      ASSERT_TRUE(page_value(app, *window,
                             "location.href = URL.createObjectURL(new Blob([" +
                                 nlohmann::json(blob_page).dump() +
                                 "], {type: 'text/html'})); return true;"));
      EXPECT_TRUE(page_reaches(
          app, *window, "return document.title;",
          nlohmann::json(R"(["refused","refused","refused","refused","refused"])").dump(),
          kPageWait))
          << page_value(app, *window, "return [location.href, document.title];").value_or("none");
      EXPECT_EQ(served.uris(), std::vector<std::string>{});

      ASSERT_TRUE(window->navigate(portal.url("/")));
      ASSERT_TRUE(page_reaches(app, *window, "return document.title;", "\"portal\"", kPageWait));
      // A pop-up sent to about:blank, where the portal's own document then asks.
      EXPECT_EQ(page_value(app, *window,
                           asks + " const w = window.open('/popup');"
                                  " while (w.document.title !== 'popup')"
                                  "  await new Promise((r) => setTimeout(r, 50));"
                                  " w.location = 'about:blank';"
                                  " while (w.location.href !== 'about:blank' ||"
                                  "  w.document.readyState !== 'complete')"
                                  "  await new Promise((r) => setTimeout(r, 50));"
                                  " return await ask(w.document);",
                           kPageWait),
                std::optional<std::string>(none));
      // A pop-up whose page was stopped on its way: its first, empty document.
      EXPECT_EQ(
          page_value(
              app, *window,
              asks + " const w = window.open('/slow'); w.stop(); return await ask(w.document);",
              kPageWait),
          std::optional<std::string>(none));
    });
    return Ok{};
  });
  EXPECT_EQ(h.run({}, std::chrono::seconds(120)).code, 0);
}

}  // namespace
}  // namespace tavrin::test
