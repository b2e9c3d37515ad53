// The machines-hub window in the real shell: the fake hub agent serves the hub page on its
// fixed port, the window opens on it and the pairing code lands in the page's code field,
// focused and centred; a later code goes into the same window at once.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "child.h"
#include "core/hub/state.h"
#include "core/hub_window.h"
#include "core/menu.h"
#include "core/startup/setup.h"
#include "core_shell.h"
#include "harness.h"
#include "hub_fakes.h"
#include "page_script.h"
#include "program_run.h"
#include "shell/linux/port_owners.h"
#include "util/unique_fd.h"

namespace tavrin::test {
namespace {

using shell::App;
using VoidResult = Result<void, std::string>;

// The fake agent alone, serving the hub page; ended with the test.
struct HubAgent {
  HubAgent() {
    FakeHubFolders::control(dirs.agent(), {"agent.page=1"});
    process = start_process(
        {dirs.agent(), "hub", "--data-dir", dirs.data, "--resources", dirs.resources});
  }
  ~HubAgent() {
    if (process.pid > 0) ::kill(process.pid, SIGKILL);
    (void)wait_process(process, std::chrono::seconds(5));
  }
  // The page is served, or another program held the port already (the window opens on
  // whatever answers there).
  bool serving() const {
    return FakeHubFolders::has(dirs.agent(), "agent page 8099") ||
           FakeHubFolders::has(dirs.agent(), "agent page taken");
  }
  bool own_page() const { return FakeHubFolders::has(dirs.agent(), "agent page 8099"); }

  FakeHubFolders dirs;
  Process process;
};

// The hub runs as far as the window can tell: its supervisor's agent is process `pid`.
void agent_runs_as(hub::Hub& hub, pid_t pid) {
  auto status = std::make_shared<Guarded<hub::HubStatus>>();
  status->with([&](hub::HubStatus& s) {
    s.agent_running = true;
    s.agent_pid = pid;
  });
  hub.running.set(
      hub::SupervisorHandle(std::make_shared<std::atomic<bool>>(false), status, std::thread()));
}

// Takes the hub page's port, answers the wait for it, and lets go: the page's load then finds
// nothing there.
struct GoneAfterTheWait {
  GoneAfterTheWait() {
    fd = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(hub::kHubPagePort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
         ::listen(fd.get(), 4) == 0;
    if (ok)
      thread = std::thread([this] {
        const UniqueFd probe(::accept(fd.get(), nullptr, nullptr));
        fd.reset();
      });
  }
  ~GoneAfterTheWait() {
    if (thread.joinable()) thread.join();
  }
  UniqueFd fd;
  bool ok = false;
  std::thread thread;
};

void press(GtkWindow* window, guint keyval, GdkModifierType state) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
  event->key.time = GDK_CURRENT_TIME;
  event->key.keyval = keyval;
  event->key.state = state;
  GdkKeymapKey* keys = nullptr;
  gint n = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &n) &&
      n > 0) {
    event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    event->key.group = static_cast<guint8>(keys[0].group);
  }
  g_free(keys);
  gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
  gtk_main_do_event(event);
  gdk_event_free(event);
}

constexpr char kField[] =
    "const e = document.querySelector('input[name=\"code\"]');"
    " return [e.value, document.activeElement === e,"
    " Math.abs(e.getBoundingClientRect().top + e.offsetHeight / 2 - innerHeight / 2) < 40];";

// The code waits through a load that failed, and through a page of a program that is not the
// supervised agent; F5 and Ctrl+R reload the window, and the agent's own page gets the code.
TEST(GtkHubWindowPort8099, TheCodeWaitsForTheAgentsOwnPage) {
  GoneAfterTheWait gone;
  if (!gone.ok) GTEST_SKIP() << "another program holds 127.0.0.1:8099";

  Harness h;
  const auto shell = make_hospital_shell();
  h.builder().manage(shell);
  const auto hub = std::make_shared<hub::Hub>(hub::Settings{true});
  h.builder().manage(hub);
  h.builder().services().port_owners = std::make_shared<shell::LinuxPortOwners>();
  h.builder().on_menu_event(on_menu_event);
  std::optional<HubAgent> agent;
  h.builder().setup([&](App& app) -> VoidResult {
    if (auto built = build_app_menu(app, about_info(app, *shell), false, *shell); !built)
      return unexpected(built.error());
    app.tasks().spawn([&] {
      const ExitAtEnd end(app);
      agent_runs_as(*hub, ::getpid());  // not the program that will serve the page
      (void)app.run_on_main(
          [&] { hub::open_hub_window(app, shell, std::string("QRV-AB12-CD34-EF56")); });
      std::shared_ptr<shell::Window> window;
      ASSERT_TRUE(eventually_on_main(
          app, [&] { return (window = app.window("machines-hub")) != nullptr; }, kPageWait));
      // The load finds nothing: WebKit's error page, and the code waits.
      ASSERT_TRUE(page_reaches(app, *window, "return document.querySelector('input') === null;",
                               "true", kPageWait));
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      EXPECT_EQ(hub->pending_code.get().code, std::optional<std::string>("QRV-AB12-CD34-EF56"));

      // A program holds the port that the hub did not start: its page, no code.
      agent.emplace();
      ASSERT_TRUE(eventually([&] { return agent->own_page(); }));
      const auto reload = [&](guint key, GdkModifierType state) {
        (void)app.run_on_main([&] {
          (void)window->set_focus();
          press(gtk_window_of(*window), key, state);
        });
      };
      reload(GDK_KEY_F5, GdkModifierType(0));
      ASSERT_TRUE(page_reaches(app, *window,
                               "return document.querySelector('input[name=\"code\"]') !== null;",
                               "true", kPageWait));
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      EXPECT_EQ(
          page_value(app, *window, "return document.querySelector('input[name=\"code\"]').value;"),
          std::optional<std::string>("\"\""));
      EXPECT_EQ(hub->pending_code.get().code, std::optional<std::string>("QRV-AB12-CD34-EF56"));

      // The same program as the supervised agent: Ctrl+R, and the code is in.
      agent_runs_as(*hub, agent->process.pid);
      reload(GDK_KEY_r, GDK_CONTROL_MASK);
      EXPECT_TRUE(
          page_reaches(app, *window, kField, "[\"QRV-AB12-CD34-EF56\",true,true]", kPageWait));
      EXPECT_FALSE(hub->pending_code.get().code);
      hub->running.set(std::nullopt);
    });
    return Ok{};
  });
  EXPECT_EQ(h.run({}, std::chrono::seconds(150)).code, 0);
}

TEST(GtkHubWindowPort8099, TheHubPageOpensWithThePairingCodeFilledIn) {
  HubAgent agent;
  ASSERT_TRUE(eventually([&] { return agent.serving(); }));
  if (!agent.own_page()) GTEST_SKIP() << "another program holds 127.0.0.1:8099";

  Harness h;
  const auto shell = make_hospital_shell();
  shell->version = "1.4.0";
  h.builder().manage(shell);
  const auto hub = std::make_shared<hub::Hub>(hub::Settings{true});
  h.builder().manage(hub);
  h.builder().services().port_owners = std::make_shared<shell::LinuxPortOwners>();
  agent_runs_as(*hub, agent.process.pid);
  h.builder().setup([&](App& app) -> VoidResult {
    app.tasks().spawn([&] {
      const ExitAtEnd end(app);
      (void)app.run_on_main(
          [&] { hub::open_hub_window(app, shell, std::string("QRV-AB12-CD34-EF56")); });
      std::shared_ptr<shell::Window> window;
      ASSERT_TRUE(eventually_on_main(
          app, [&] { return (window = app.window("machines-hub")) != nullptr; }, kPageWait));
      const char* field = kField;
      EXPECT_TRUE(
          page_reaches(app, *window, field, "[\"QRV-AB12-CD34-EF56\",true,true]", kPageWait));
      EXPECT_EQ(
          page_value(app, *window, "return document.querySelector('input[name=codes]').value;"),
          std::optional<std::string>("\"\""));
      EXPECT_EQ(
          page_value(app, *window, "return navigator.userAgent.endsWith('TavrinDesktop/1.4.0');"),
          std::optional<std::string>("true"));
      EXPECT_EQ(window->title().value_or(""), "Machines hub \u2014 Tavrin Hospital");
      // The page asks for a new window: refused.
      EXPECT_EQ(page_value(app, *window, "return window.open('http://127.0.0.1:8099/x') === null;"),
                std::optional<std::string>("true"));

      // A second link while the window is open: the new code, in the same window, at once.
      const auto labels_before = app.window_labels();
      (void)app.run_on_main(
          [&] { hub::open_hub_window(app, shell, std::string("QRV-ZZZZ-9999-AAAA")); });
      EXPECT_TRUE(page_reaches(app, *window, field, "[\"QRV-ZZZZ-9999-AAAA\",true,true]"));
      EXPECT_EQ(app.window_labels(), labels_before);
      EXPECT_FALSE(hub->pending_code.get().code);
      hub->running.set(std::nullopt);
    });
    return Ok{};
  });
  EXPECT_EQ(h.run({}, std::chrono::seconds(120)).code, 0);
}

}  // namespace
}  // namespace tavrin::test
