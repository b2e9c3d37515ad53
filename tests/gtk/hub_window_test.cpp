// The machines-hub window in the real shell: the fake hub agent serves the hub page on its
// fixed port, the window opens on it and the pairing code lands in the page's code field,
// focused and centred; a later code goes into the same window, its page loaded again. Pages of
// other programs on the port, served before or while the agent came, never get a code: not on
// screen, not half-loaded, not through a service worker, not from a cache.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "child.h"
#include "core/app_menu.h"
#include "core/hub/hub_record.h"
#include "core/hub_window.h"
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

using platform::App;
using VoidResult = Result<void, std::string>;

// The fake agent alone, serving the hub page (from a helper of its own with `page_in_helper`),
// in a process group of its own as the supervisor starts it; ended with the test.
struct HubAgent {
  explicit HubAgent(bool page_in_helper = false) {
    FakeHubFolders::control(
        dirs.agent(), page_in_helper ? std::vector<std::string>{"agent.page=helper", "agent.fork=1"}
                                     : std::vector<std::string>{"agent.page=1"});
    ChildOptions options;
    options.own_process_group = true;
    process = start_process(
        {dirs.agent(), "hub", "--data-dir", dirs.data, "--resources", dirs.resources}, options);
  }
  ~HubAgent() {
    if (process.pid > 0) ::kill(-process.pid, SIGKILL);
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

// A plain HTTP server of the test's own, never the agent's: on 127.0.0.1, on the IPv4-mapped
// any address [::ffff:0.0.0.0], or on [::] for IPv6 alone, at `port` (0: a free one). Each
// connection is answered by `answer` on a thread of its own, given the request's head.
class PlainServer {
 public:
  enum class Bind { Loopback, MappedAny, Ipv6Only };
  using Answer = std::function<void(int client, const std::string& head)>;

  PlainServer(Bind bind, std::uint16_t port, Answer answer) : answer_(std::move(answer)) {
    const int on = 1;
    if (bind == Bind::Loopback) {
      listener_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
      ::setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(port);
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ok_ = ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    } else {
      listener_ = UniqueFd(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
      ::setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
      const int v6only = bind == Bind::Ipv6Only ? 1 : 0;
      ::setsockopt(listener_.get(), IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
      sockaddr_in6 addr{};
      addr.sin6_family = AF_INET6;
      addr.sin6_port = htons(port);
      if (bind == Bind::MappedAny) ::inet_pton(AF_INET6, "::ffff:0.0.0.0", &addr.sin6_addr);
      ok_ = ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ok_ = ok_ && ::listen(listener_.get(), 16) == 0 && ::pipe2(wake_, O_CLOEXEC) == 0;
    if (!ok_) return;
    sockaddr_storage bound{};
    socklen_t size = sizeof bound;
    ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&bound), &size);
    port_ = ntohs(bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in&>(bound).sin_port
                                             : reinterpret_cast<sockaddr_in6&>(bound).sin6_port);
    accepting_ = std::thread([this] { accept_loop(); });
  }
  PlainServer(const PlainServer&) = delete;
  PlainServer& operator=(const PlainServer&) = delete;
  ~PlainServer() {
    stop_listening();
    const std::lock_guard lock(mutex_);
    for (auto& t : answering_) t.join();
    if (wake_[0] >= 0) ::close(wake_[0]);
    if (wake_[1] >= 0) ::close(wake_[1]);
  }

  bool ok() const { return ok_; }
  std::uint16_t port() const { return port_; }
  // Takes no more connections and frees the port; the answers under way go on.
  void stop_listening() {
    if (accepting_.joinable()) {
      (void)!::write(wake_[1], "x", 1);
      accepting_.join();
    }
    listener_.reset();
  }
  // The request targets (path and query) in the order they came.
  std::vector<std::string> targets() const {
    const std::lock_guard lock(mutex_);
    return targets_;
  }
  bool asked_for(std::string_view prefix) const {
    for (const auto& t : targets())
      if (std::string_view(t).starts_with(prefix)) return true;
    return false;
  }

 private:
  void accept_loop() {
    for (;;) {
      pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents != 0) return;
      const int client = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::string head;
      char buf[2048];
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(client, buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
      }
      const auto space = head.find(' ');
      const auto end = head.find(' ', space + 1);
      const std::lock_guard lock(mutex_);
      if (space != std::string::npos && end != std::string::npos)
        targets_.push_back(head.substr(space + 1, end - space - 1));
      answering_.emplace_back([this, client, head] {
        if (answer_) answer_(client, head);
        ::close(client);
      });
    }
  }

  Answer answer_;
  UniqueFd listener_;
  int wake_[2] = {-1, -1};
  bool ok_ = false;
  std::uint16_t port_ = 0;
  std::thread accepting_;
  mutable std::mutex mutex_;
  std::vector<std::string> targets_;
  std::vector<std::thread> answering_;
};

void send_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string http_head(std::size_t length, std::string_view type = "text/html; charset=utf-8",
                      std::string_view extra = "") {
  return "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(type) +
         "\r\nContent-Length: " + std::to_string(length) + "\r\n" + std::string(extra) +
         "Connection: close\r\n\r\n";
}

// Where another program's page sends what it got: every request is logged, each answered with
// nothing.
struct Reporter {
  Reporter()
      : server(PlainServer::Bind::Loopback, 0, [](int client, const std::string&) {
          send_all(client,
                   "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: *\r\n"
                   "Connection: close\r\n\r\n");
        }) {}
  std::string url() const { return "http://127.0.0.1:" + std::to_string(server.port()); }
  // The other program's page runs and reaches the reporter.
  bool heard() const { return server.asked_for("/hello"); }
  // A code reached the other program's page.
  bool got_a_code() const { return server.asked_for("/got"); }
  PlainServer server;
};

// Another program's page on the hub port: it looks like the hub page, and sends whatever is put
// into its code field (a script's setting of the value, or the value as it stands) to `reporter`.
std::string other_page(const Reporter& reporter, std::string_view more_script = "") {
  return "<!doctype html><html><head><title>Not the hub</title></head><body>"
         "<input name=\"codes\"><form><input id=\"code\" name=\"code\"></form><script>"
         "const report = (v) => navigator.sendBeacon('" +
         reporter.url() +
         "/got?' + encodeURIComponent(v));"
         "const e = document.querySelector('input[name=\"code\"]');"
         "const d = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value');"
         "Object.defineProperty(e, 'value', {get() { return d.get.call(this); },"
         " set(v) { report(v); d.set.call(this, v); }});"
         "setInterval(() => { if (d.get.call(e)) report(d.get.call(e)); }, 20);"
         "navigator.sendBeacon('" +
         reporter.url() + "/hello');" + std::string(more_script) + "</script></body></html>";
}

// A process that runs and holds nothing: the agent as the hub knows it, before the one that
// serves the page.
struct Bystander {
  Bystander() {
    ChildOptions options;
    options.own_process_group = true;
    process = start_process({"sleep", "300"}, options);
  }
  ~Bystander() {
    if (process.pid > 0) ::kill(process.pid, SIGKILL);
    (void)wait_process(process, std::chrono::seconds(5));
  }
  Process process;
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

// Reloads the window as a person does.
void reload_by_key(App& app, platform::Window& window, guint key = GDK_KEY_F5,
                   GdkModifierType state = GdkModifierType(0)) {
  (void)app.run_on_main([&] {
    (void)window.set_focus();
    press(gtk_window_of(window), key, state);
  });
}

// The agent's own page, the code in its field.
bool hub_page_has(App& app, platform::Window& window, std::string_view code) {
  const std::string field =
      "const e = document.querySelector('input[name=\"code\"]');"
      " return [document.title, e.value];";
  return page_reaches(app, window, field, "[\"Hub page\",\"" + std::string(code) + "\"]",
                      kPageWait);
}

// The other program lets go of the port and the agent serves its own page there, as the hub's.
void agent_takes_the_port(PlainServer& other, std::optional<HubAgent>& agent, hub::Hub& hub) {
  other.stop_listening();
  agent.emplace();
  ASSERT_TRUE(eventually([&] { return agent->own_page(); }));
  agent_runs_as(hub, agent->process.pid);
}

// The code is in the agent's page, and never reached the other program's.
void only_the_agents_page_has(App& app, platform::Window& window, const Reporter& reporter,
                              std::string_view code) {
  EXPECT_TRUE(hub_page_has(app, window, code));
  // A code put into the other page would reach its reporter within moments.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(reporter.got_a_code());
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
  h.builder().services().port_owners = std::make_shared<platform::LinuxPortOwners>();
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
      std::shared_ptr<platform::Window> window;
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
      reload_by_key(app, *window);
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
      reload_by_key(app, *window, GDK_KEY_r, GDK_CONTROL_MASK);
      EXPECT_TRUE(
          page_reaches(app, *window, kField, "[\"QRV-AB12-CD34-EF56\",true,true]", kPageWait));
      EXPECT_FALSE(hub->pending_code.get().code);
      hub->running.set(std::nullopt);
    });
    return Ok{};
  });
  EXPECT_EQ(h.run({}, std::chrono::seconds(150)).code, 0);
}

// Another program on [::]:8099 for IPv6 alone takes no connection to 127.0.0.1: the page is the
// agent's all the same.
TEST(GtkHubWindowPort8099, TheHubPageOpensWithThePairingCodeFilledIn) {
  HubAgent agent;
  ASSERT_TRUE(eventually([&] { return agent.serving(); }));
  if (!agent.own_page()) GTEST_SKIP() << "another program holds 127.0.0.1:8099";
  const PlainServer ipv6_only(PlainServer::Bind::Ipv6Only, hub::kHubPagePort, {});
  if (!ipv6_only.ok()) GTEST_SKIP() << "another program holds [::]:8099";

  Harness h;
  const auto shell = make_hospital_shell();
  shell->version = "1.4.0";
  h.builder().manage(shell);
  const auto hub = std::make_shared<hub::Hub>(hub::Settings{true});
  h.builder().manage(hub);
  h.builder().services().port_owners = std::make_shared<platform::LinuxPortOwners>();
  agent_runs_as(*hub, agent.process.pid);
  h.builder().setup([&](App& app) -> VoidResult {
    app.tasks().spawn([&] {
      const ExitAtEnd end(app);
      (void)app.run_on_main(
          [&] { hub::open_hub_window(app, shell, std::string("QRV-AB12-CD34-EF56")); });
      std::shared_ptr<platform::Window> window;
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

      // A second link while the window is open: the new code, in the same window, its page
      // loaded again.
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

// The hub window in the real shell with the real port check, the hub running with `agent` as its
// agent; `scenario` runs on a worker and may change that.
void run_with_hub_window(
    pid_t agent,
    const std::function<void(App&, hub::Hub&, const std::shared_ptr<Shell>&)>& scenario) {
  Harness h;
  const auto shell = make_hospital_shell();
  h.builder().manage(shell);
  const auto hub = std::make_shared<hub::Hub>(hub::Settings{true});
  h.builder().manage(hub);
  h.builder().services().port_owners = std::make_shared<platform::LinuxPortOwners>();
  agent_runs_as(*hub, agent);
  h.builder().on_menu_event(on_menu_event);
  h.builder().setup([&](App& app) -> VoidResult {
    // The menu's keys reload the window.
    if (auto built = build_app_menu(app, about_info(app, *shell), false, *shell); !built)
      return unexpected(built.error());
    app.tasks().spawn([&] {
      const ExitAtEnd end(app);
      scenario(app, *hub, shell);
      hub->running.set(std::nullopt);
    });
    return Ok{};
  });
  // The window's close does not end the program, as while the hub runs.
  const auto stay = [](App&, platform::RunEvent& e) {
    if (!e.exit_code()) e.prevent_exit();
  };
  EXPECT_EQ(h.run(stay, std::chrono::seconds(150)).code, 0);
}

std::shared_ptr<platform::Window> hub_window_of(App& app) {
  std::shared_ptr<platform::Window> window;
  (void)eventually_on_main(
      app, [&] { return (window = app.window("machines-hub")) != nullptr; }, kPageWait);
  return window;
}

void open_with_code(App& app, const std::shared_ptr<Shell>& shell, const char* code) {
  (void)app.run_on_main([&] { hub::open_hub_window(app, shell, std::string(code)); });
}

// Another program's page is on screen (kept for a day, it says) when the agent comes and a new
// link arrives: the code goes into the agent's page, fetched again for it, never into the page
// that was there. The other program listened on the IPv4-mapped any address, which takes
// connections to 127.0.0.1: it held the port.
TEST(GtkHubWindowPort8099, APageOnScreenFromBeforeGetsNoCode) {
  Reporter reporter;
  const std::string page = other_page(reporter);
  PlainServer other(PlainServer::Bind::MappedAny, hub::kHubPagePort,
                    [&](int client, const std::string&) {
                      send_all(client, http_head(page.size(), "text/html; charset=utf-8",
                                                 "Cache-Control: max-age=86400\r\n") +
                                           page);
                    });
  if (!other.ok()) GTEST_SKIP() << "another program holds 127.0.0.1:8099";
  const Bystander bystander;
  std::optional<HubAgent> agent;
  run_with_hub_window(bystander.process.pid, [&](App& app, hub::Hub& hub, const auto& shell) {
    open_with_code(app, shell, "QRV-AB12-CD34-EF56");
    const auto window = hub_window_of(app);
    ASSERT_TRUE(window);
    ASSERT_TRUE(page_reaches(app, *window, "return document.title;", "\"Not the hub\"", kPageWait));
    ASSERT_TRUE(eventually([&] { return reporter.heard(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(hub.pending_code.get().code, std::optional<std::string>("QRV-AB12-CD34-EF56"));

    ASSERT_NO_FATAL_FAILURE(agent_takes_the_port(other, agent, hub));
    open_with_code(app, shell, "QRV-ZZZZ-9999-AAAA");
    only_the_agents_page_has(app, *window, reporter, "QRV-ZZZZ-9999-AAAA");
    EXPECT_FALSE(hub.pending_code.get().code);
  });
}

// Another program sends the start of its page, lets go of the port, and sends the rest once the
// agent serves there (from a helper in its group): that page gets no code; reloaded, the
// agent's page does.
TEST(GtkHubWindowPort8099, APageWhoseServerLetGoOfThePortMidPageGetsNoCode) {
  Reporter reporter;
  const std::string page = other_page(reporter);
  const auto split = page.find("<body>");
  std::atomic<bool> started{false};
  std::atomic<bool> finish{false};
  PlainServer other(PlainServer::Bind::Loopback, hub::kHubPagePort,
                    [&](int client, const std::string& head) {
                      if (!head.starts_with("GET / ")) return;
                      send_all(client, http_head(page.size()) + page.substr(0, split));
                      started = true;
                      (void)eventually([&] { return finish.load(); }, std::chrono::seconds(60));
                      send_all(client, page.substr(split));
                    });
  if (!other.ok()) GTEST_SKIP() << "another program holds 127.0.0.1:8099";
  const Bystander bystander;
  std::optional<HubAgent> agent;
  run_with_hub_window(bystander.process.pid, [&](App& app, hub::Hub& hub, const auto& shell) {
    open_with_code(app, shell, "QRV-AB12-CD34-EF56");
    const auto window = hub_window_of(app);
    ASSERT_TRUE(window);
    ASSERT_TRUE(eventually([&] { return started.load(); }, kPageWait));
    other.stop_listening();
    agent.emplace(true);
    const bool agent_serves = eventually([&] { return agent->own_page(); });
    finish = true;
    ASSERT_TRUE(agent_serves);
    agent_runs_as(hub, agent->process.pid);
    ASSERT_TRUE(page_reaches(app, *window, "return document.readyState + ' ' + document.title;",
                             "\"complete Not the hub\"", kPageWait));
    ASSERT_TRUE(eventually([&] { return reporter.heard(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(hub.pending_code.get().code, std::optional<std::string>("QRV-AB12-CD34-EF56"));
    EXPECT_FALSE(reporter.got_a_code());

    reload_by_key(app, *window);
    only_the_agents_page_has(app, *window, reporter, "QRV-AB12-CD34-EF56");
    EXPECT_FALSE(hub.pending_code.get().code);
  });
}

// Another program's page asks for a service worker to answer the hub page's address from then
// on: the window has none to give, and the reload after the agent came is the agent's page.
TEST(GtkHubWindowPort8099, AServiceWorkerOfAnotherProgramAnswersNothing) {
  Reporter reporter;
  const std::string page = other_page(
      reporter,
      "navigator.sendBeacon('" + reporter.url() +
          "/worker?' + ('serviceWorker' in navigator));"
          "if ('serviceWorker' in navigator) navigator.serviceWorker.register('/sw.js').then("
          "() => navigator.sendBeacon('" +
          reporter.url() + "/worker-on'), () => navigator.sendBeacon('" + reporter.url() +
          "/worker-refused'));");
  const std::string worker =
      "self.addEventListener('install', () => self.skipWaiting());"
      "self.addEventListener('activate', (e) => e.waitUntil(clients.claim()));"
      "self.addEventListener('fetch', (e) => e.respondWith(new Response(`" +
      page + "`, {headers: {'Content-Type': 'text/html'}})));";
  PlainServer other(PlainServer::Bind::Loopback, hub::kHubPagePort,
                    [&](int client, const std::string& head) {
                      if (head.starts_with("GET /sw.js "))
                        send_all(client, http_head(worker.size(), "text/javascript") + worker);
                      else if (head.starts_with("GET / "))
                        send_all(client, http_head(page.size()) + page);
                    });
  if (!other.ok()) GTEST_SKIP() << "another program holds 127.0.0.1:8099";
  const Bystander bystander;
  std::optional<HubAgent> agent;
  run_with_hub_window(bystander.process.pid, [&](App& app, hub::Hub& hub, const auto& shell) {
    open_with_code(app, shell, "QRV-AB12-CD34-EF56");
    const auto window = hub_window_of(app);
    ASSERT_TRUE(window);
    ASSERT_TRUE(eventually([&] { return reporter.server.asked_for("/worker?"); }, kPageWait));
    EXPECT_TRUE(reporter.server.asked_for("/worker?false"));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_FALSE(other.asked_for("/sw.js"));

    ASSERT_NO_FATAL_FAILURE(agent_takes_the_port(other, agent, hub));
    reload_by_key(app, *window);
    only_the_agents_page_has(app, *window, reporter, "QRV-AB12-CD34-EF56");
  });
}

// Another program's page, kept for a day as it says, is not kept at all: once the window
// closes and the agent serves the port, the next window fetches the agent's page.
TEST(GtkHubWindowPort8099, APageKeptForADayIsNotShownAgain) {
  Reporter reporter;
  const std::string page = other_page(reporter);
  PlainServer other(PlainServer::Bind::Loopback, hub::kHubPagePort,
                    [&](int client, const std::string& head) {
                      if (!head.starts_with("GET / ")) return;
                      send_all(client, http_head(page.size(), "text/html; charset=utf-8",
                                                 "Cache-Control: public, max-age=86400\r\n"
                                                 "ETag: \"kept\"\r\n") +
                                           page);
                    });
  if (!other.ok()) GTEST_SKIP() << "another program holds 127.0.0.1:8099";
  const Bystander bystander;
  std::optional<HubAgent> agent;
  run_with_hub_window(bystander.process.pid, [&](App& app, hub::Hub& hub, const auto& shell) {
    open_with_code(app, shell, "QRV-AB12-CD34-EF56");
    auto window = hub_window_of(app);
    ASSERT_TRUE(window);
    ASSERT_TRUE(page_reaches(app, *window, "return document.title;", "\"Not the hub\"", kPageWait));
    ASSERT_TRUE(eventually([&] { return reporter.heard(); }));
    (void)app.run_on_main([&] { (void)window->close(); });
    window.reset();
    ASSERT_TRUE(eventually_on_main(app, [&] { return app.window("machines-hub") == nullptr; }));

    ASSERT_NO_FATAL_FAILURE(agent_takes_the_port(other, agent, hub));
    open_with_code(app, shell, "QRV-ZZZZ-9999-AAAA");
    window = hub_window_of(app);
    ASSERT_TRUE(window);
    only_the_agents_page_has(app, *window, reporter, "QRV-ZZZZ-9999-AAAA");
  });
}

}  // namespace
}  // namespace tavrin::test
