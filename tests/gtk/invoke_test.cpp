// The invoke path in real windows: a built-in page's call in the window `main` reaches the
// handler and settles the page's promise; every other caller is refused by the shell with its
// own text, and the handler never sees the call.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/app_scheme.h"
#include "harness.h"
#include "page_script.h"
#include "test_pages.h"
#include "test_portal.h"

namespace tavrin::test {
namespace {

using platform::App;
using VoidResult = Result<void, std::string>;

constexpr char kPage[] = "tavrin-app://localhost/invoke/page.html";
constexpr char kFramed[] = "tavrin-app://localhost/invoke/framed.html";

struct Dispatched {
  std::mutex mutex;
  std::vector<std::string> calls;  // "<label> <command>"
  void add(std::string call) {
    const std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
  }
  size_t size() {
    const std::lock_guard lock(mutex);
    return calls.size();
  }
};

// The program's side: a few commands that answer in the ways a handler can.
bool handle(App& app, Dispatched& seen, std::string_view command,
            std::shared_ptr<platform::Invocation> call) {
  EXPECT_TRUE(app.is_main_thread());
  seen.add(call->window()->label() + " " + std::string(command));
  if (command == "echo") {
    auto slot = call->string_arg("slot");
    if (!slot) return true;  // the shell has answered
    call->resolve("[\"" + *slot + "\",{\"n\":1}]");
    return true;
  }
  if (command == "fail") {
    call->reject("DESK_ONLY");
    return true;
  }
  if (command == "later") {
    app.tasks().spawn([call] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      call->resolve("\"from a worker\"");
    });
    return true;
  }
  if (command == "not-json") {
    call->resolve("{not json");
    return true;
  }
  if (command == "dropped") return true;
  return false;
}

// What the page's promise gave: ["ok", value] or ["rejected", typeof reason, reason].
std::string settle(const std::string& cmd, const std::string& args) {
  return "try { return ['ok', await window.tavrinShell.invoke('" + cmd + "', " + args +
         ")]; } catch (e) { return ['rejected', typeof e, e]; }";
}

std::optional<std::string> rejected(const std::string& text) {
  return "[\"rejected\",\"string\",\"" + text + "\"]";
}

TEST(GtkInvoke, OnlyTheBuiltInPageOfMainReachesTheHandler) {
  TestPortal portal;
  portal.server().serve(
      "/",
      HttpResponse{200, {{"Content-Type", "text/html"}}, "<!doctype html><title>portal</title>"});
  portal.server().serve(
      "/frame", HttpResponse{200,
                             {{"Content-Type", "text/html"}},
                             "<!doctype html><script>parent.postMessage('portal-frame:' +"
                             " typeof window.tavrinShell + ':' + typeof window.webkit, '*');"
                             "</script>"});
  auto config = build_app_config(kBuildIdentity);
  ASSERT_TRUE(config);
  TestPages pages;
  // Under the real policy of the built-in pages; a call made while the page loads waits for
  // the document's key.
  pages.html("/invoke/page.html",
             "<!doctype html><title>invoke</title><script src=\"/invoke/page.js\"></script>",
             config->page_csp);
  pages.script("/invoke/page.js",
               "window.early = window.tavrinShell.invoke('echo', {slot: 'early'});");
  // Frames of the app's own origin and of the portal (no policy here, so it may frame them).
  pages.html("/invoke/framed.html",
             "<!doctype html><title>framed</title><script>"
             "window.seen = []; addEventListener('message', (e) => seen.push(e.data));</script>"
             "<iframe id=same src=\"/invoke/frame.html\"></iframe>"
             "<iframe src=\"" +
                 portal.url("/frame") + "\"></iframe>");
  pages.html("/invoke/frame.html", "<!doctype html><title>frame</title>");
  Harness h;
  h.config().app_pages = pages.resolver();
  h.config().command_allowed = [](std::string_view command, std::string_view label,
                                  bool builtin_main_frame) {
    return label == "main" && builtin_main_frame && command != "forbidden";
  };
  Dispatched seen;
  h.builder().invoke_handler(
      [&](App& app, std::string_view command, std::shared_ptr<platform::Invocation> call) {
        return handle(app, seen, command, std::move(call));
      });
  h.builder().setup([&](App& app) -> VoidResult {
    portal.wire(dynamic_cast<platform::GtkApp&>(app).web_context());
    platform::WindowSpec params;
    params.label = "main";
    params.url = kPage;
    params.on_new_window = [](platform::Window&, const platform::NewWindowRequest&) {
      platform::WindowSpec popup;
      popup.label = "portal-1";
      return std::optional<platform::WindowSpec>(popup);
    };
    auto built = app.build_window(std::move(params));
    if (!built) return unexpected(built.error());
    app.tasks().spawn([&, main = *built] {
      ASSERT_TRUE(page_reaches(app, *main, "return document.title;", "\"invoke\""));
      EXPECT_EQ(page_value(app, *main, "return await window.early;"),
                std::optional<std::string>("[\"early\",{\"n\":1}]"));
      EXPECT_EQ(page_value(app, *main, settle("echo", "{slot: 'pc'}")),
                std::optional<std::string>("[\"ok\",[\"pc\",{\"n\":1}]]"));
      EXPECT_EQ(page_value(app, *main, settle("later", "{}")),
                std::optional<std::string>("[\"ok\",\"from a worker\"]"));
      // The program's own errors and the shell's reach the page as one plain string.
      EXPECT_EQ(page_value(app, *main, settle("fail", "{}")), rejected("DESK_ONLY"));
      EXPECT_EQ(page_value(app, *main, settle("nope", "{}")), rejected("Command nope not found"));
      EXPECT_EQ(page_value(app, *main, settle("echo", "{}")),
                rejected("missing required argument slot for command echo"));
      EXPECT_EQ(page_value(app, *main, settle("echo", "{slot: 5}")),
                rejected("invalid type for argument slot of command echo: expected a string"));
      EXPECT_EQ(page_value(app, *main, settle("not-json", "{}")),
                rejected("Command not-json answered with a value that is not JSON"));
      EXPECT_EQ(page_value(app, *main, settle("dropped", "{}")),
                rejected("Command dropped ended without an answer"));
      const size_t reached = seen.size();
      EXPECT_EQ(reached, 9u);

      // Refused before the handler: no grant, arguments that are not an object.
      EXPECT_EQ(page_value(app, *main, settle("forbidden", "{}")),
                rejected("Command forbidden not allowed by the application's permissions"));
      EXPECT_EQ(page_value(app, *main, settle("echo", "[1]")),
                rejected("invalid args for command echo: expected a JSON object"));
      // Page input nested without end is refused as unreadable before it is built.
      EXPECT_EQ(page_value(app, *main,
                           settle("echo",
                                  "(() => { let v = 1; for (let i = 0; i < 200; ++i) v = [v];"
                                  " return {slot: 'deep', more: v}; })()")),
                rejected("Invalid call: the command name is missing"));

      // The same page in another window: its calls carry that window's label.
      EXPECT_EQ(page_value(app, *main, "window.open('/invoke/page.html'); return 1;"),
                std::optional<std::string>("1"));
      ASSERT_TRUE(eventually_on_main(app, [&] { return app.window("portal-1") != nullptr; }));
      const auto other = app.window("portal-1");
      ASSERT_TRUE(page_reaches(app, *other, "return document.title;", "\"invoke\""));
      EXPECT_EQ(page_value(app, *other, settle("echo", "{slot: 'pc'}")),
                rejected("Command echo not allowed by the application's permissions"));
      EXPECT_EQ(page_value(app, *other,
                           "try { await window.early; return 'ok'; } catch (e) { return e; }"),
                std::optional<std::string>(
                    "\"Command echo not allowed by the application's permissions\""));
      // The window main still answers as itself.
      EXPECT_EQ(page_value(app, *main, settle("echo", "{slot: 'again'}")),
                std::optional<std::string>("[\"ok\",[\"again\",{\"n\":1}]]"));
      EXPECT_EQ(seen.size(), reached + 1);

      // Frames inside a built-in page get nothing, of the same origin or another.
      (void)main->navigate(kFramed);
      ASSERT_TRUE(page_reaches(app, *main, "return window.seen && window.seen.length;", "1"));
      EXPECT_EQ(
          page_value(app, *main,
                     "const w = document.getElementById('same').contentWindow;"
                     "return [typeof window.tavrinShell, typeof w.tavrinShell,"
                     " typeof w.webkit, window.seen[0]];"),
          std::optional<std::string>(
              "[\"object\",\"undefined\",\"undefined\",\"portal-frame:undefined:undefined\"]"));
      // A portal page has no invoke function and no way to the handler.
      (void)main->navigate(portal.url("/"));
      ASSERT_TRUE(page_reaches(app, *main, "return document.title;", "\"portal\""));
      EXPECT_EQ(page_value(app, *main, "return [typeof window.tavrinShell, typeof window.webkit];"),
                std::optional<std::string>("[\"undefined\",\"undefined\"]"));
      EXPECT_EQ(seen.size(), reached + 1);
      app.exit(0);
    });
    return Ok{};
  });
  EXPECT_EQ(h.run().code, 0);
  const std::lock_guard lock(seen.mutex);
  for (const auto& call : seen.calls) EXPECT_EQ(call.rfind("main ", 0), 0u) << call;
}

TEST(GtkInvoke, WithoutPermissionsNothingReachesTheHandler) {
  TestPages pages;
  pages.html("/invoke/page.html", "<!doctype html><title>invoke</title>");
  Harness h;
  h.config().app_pages = pages.resolver();  // no command_allowed: the build grants nothing
  std::atomic<int> reached{0};
  h.builder().invoke_handler([&](App&, std::string_view, std::shared_ptr<platform::Invocation>) {
    ++reached;
    return false;
  });
  h.builder().setup([&](App& app) -> VoidResult {
    platform::WindowSpec params;
    params.label = "main";
    params.url = kPage;
    auto built = app.build_window(std::move(params));
    if (!built) return unexpected(built.error());
    app.tasks().spawn([&, main = *built] {
      ASSERT_TRUE(page_reaches(app, *main, "return document.title;", "\"invoke\""));
      EXPECT_EQ(page_value(app, *main, settle("desk_secret_fetch", "{slot: 'pc'}")),
                rejected("Command desk_secret_fetch not allowed by the application's permissions"));
      app.exit(0);
    });
    return Ok{};
  });
  EXPECT_EQ(h.run().code, 0);
  EXPECT_EQ(reached, 0);
}

}  // namespace
}  // namespace tavrin::test
