/*
 * Runs the program as a child process inside a fresh temporary root that holds its own home, a
 * fake xdg-open and proxy variables that lead nowhere. The test talks to the child only through
 * files. Numbered cmd files in the control folder are answered by matching reply files. The child
 * appends events, dialogs, picker titles and opened URLs to log files, which the test reads, and
 * it picks up dialog and picker answers that the test writes into the answers folder.
 * RefusingProxy offers a loopback port that accepts and at once closes every connection.
 * screenshot compares the child's own snapshot of a web view with a grab of the real screen, using
 * xdotool and ImageMagick. The destructor asks the child to exit, fails the test on GLib criticals
 * or warnings, and removes the root.
 */
#include "program_run.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "core/state/config.h"

namespace tavrin::test {
namespace {

namespace fs = std::filesystem;

// For example, "a\nb\nc" gives {"a","b"}, and an empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // A line still being written has no newline yet and is left out.
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

fs::path make_root() {
  std::string tmpl = (fs::temp_directory_path() / "tavrin-program-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place and creates the folder; on failure the empty path is
  // returned.
  if (::mkdtemp(tmpl.data()) == nullptr) return {};
  return tmpl;
}

void write_fake_opener(const fs::path& bin, const fs::path& log) {
  fs::create_directories(bin);
  // The script appends its first argument as one line to the log, which opened() reads back. The
  // log path is put inside single quotes in the script.
  write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log.string() + "'\n");
  // Mode 0755, so the shell can run the script; PATH puts this bin folder first.
  fs::permissions(bin / "xdg-open", fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
}

}  // namespace

RefusingProxy::RefusingProxy() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0 in the zeroed address lets the kernel pick a free port, which getsockname writes back
  // into addr.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_, 64) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      ::pipe2(wake_, O_CLOEXEC) != 0)
    throw std::runtime_error("refusing proxy: no listener");
  port_ = ntohs(addr.sin_port);
  // The thread waits on both the listener and the pipe's read end. A byte on the pipe ends it, and
  // each accepted connection is counted and closed at once.
  thread_ = std::thread([this] {
    for (;;) {
      pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      // An interrupted poll simply loops again; any other poll error ends the thread.
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if (fds[1].revents & POLLIN) return;
      if (!(fds[0].revents & POLLIN)) continue;
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      ++connections_;
      ::close(client);
    }
  });
}

RefusingProxy::~RefusingProxy() {
  (void)!::write(wake_[1], "x", 1);
  thread_.join();
  ::close(listener_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

ProgramRun::ProgramRun(const ProgramSetup& setup) : root_(make_root()), home_(root_ / "home") {
  // home_from, if given, is copied whole as the starting home; otherwise the next line creates an
  // empty one.
  if (!setup.home_from.empty()) fs::copy(setup.home_from, home_, fs::copy_options::recursive);
  fs::create_directories(home_);
  fs::create_directories(root_ / kAnswersFolder);
  fs::create_directories(root_ / kControlFolder);
  fs::create_directories(root_ / kPrintsFolder);
  write_fake_opener(root_ / "bin", root_ / kOpenedFile);
  // A choice file is written only when network_chosen is set or a choice text is given;
  // network_chosen wins over choice.
  if (setup.network_chosen || !setup.choice.empty()) {
    fs::create_directories(choice_file().parent_path());
    write_file(choice_file(),
               setup.network_chosen ? "{\"version\":1,\"backend\":\"network\"}\n" : setup.choice);
  }
  // The updater's requests go nowhere.
  const std::string no_proxy_here = "http://127.0.0.1:" + std::to_string(closed_port());
  const char* path = std::getenv("PATH");
  ChildOptions options;
  options.env = {
      {"HOME", home_.string()},
      {"XDG_CONFIG_HOME", (home_ / ".config").string()},
      {"XDG_DATA_HOME", (home_ / ".local/share").string()},
      {"XDG_CACHE_HOME", (home_ / ".cache").string()},
      {"PATH", (root_ / "bin").string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")},
      // No session bus: no keyring, and every launch is a first instance. With a keyring, the
      // wrapper below gives the program a bus of its own.
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root_ / "no-bus").string()},
      {"KEYRING_HOME", home_.string()},
      {"KEYRING_LOCKED", setup.keyring == Keyring::locked ? "1" : "0"},
      {"KEYRING_PROMPT", setup.keyring == Keyring::prompting ? "1" : "0"},
      {"http_proxy", no_proxy_here},
      {"https_proxy", no_proxy_here},
      {"HTTPS_PROXY", no_proxy_here},
      {"all_proxy", no_proxy_here},
      {"ALL_PROXY", no_proxy_here},
  };
  // Only the two prompt modes run the fake secret service, and its log goes to keyring_log().
  if (setup.keyring == Keyring::prompt_never_completes ||
      setup.keyring == Keyring::prompt_completes_dismissed) {
    options.env["KEYRING_FAKE"] = TAVRIN_FAKE_SECRET_SERVICE;
    options.env["KEYRING_FAKE_MODE"] =
        setup.keyring == Keyring::prompt_never_completes ? "never" : "dismissed";
    options.env["KEYRING_FAKE_LOG"] = keyring_log().string();
  }
  if (!setup.app_resources.empty()) options.env[kEnvHubResources] = setup.app_resources;
  if (setup.hub_launch) options.env[kEnvHubLaunch] = "1";
  if (setup.scripted_dialogs) options.env[kEnvScripted] = "1";
  if (setup.real_keychain) options.env[kEnvRealKeychain] = "1";
  std::vector<std::string> args;
  // env then removes DBUS_SESSION_BUS_ADDRESS from the child's environment, instead of leaving it
  // pointed at the missing socket.
  if (setup.no_bus_address) args = {"/usr/bin/env", "-u", "DBUS_SESSION_BUS_ADDRESS"};
  if (setup.keyring != Keyring::none)
    args.push_back(std::string(TAVRIN_SOURCE_DIR) + "/tests/platform/with-keyring.sh");
  // After any wrappers come this test binary in child mode, then the root, the proxy URL, the
  // certificate file or "-" when there is none, and the hosts last.
  for (std::string arg :
       {self_path(), std::string("--child=") + kProgramScenario, root_.string(), setup.proxy_url,
        setup.certificate_file.empty() ? std::string("-") : setup.certificate_file})
    args.push_back(std::move(arg));
  args.insert(args.end(), setup.hosts.begin(), setup.hosts.end());
  // setup.env is applied last, so it overrides any variable set above, the proxy and keyring ones
  // included.
  for (const auto& [name, value] : setup.env) options.env[name] = value;
  if (!setup.own_screen.empty()) {
    // The screen wrapper is put in front of all the others, so it starts first and runs the rest
    // inside it. An own_screen of "1280x720" becomes "1280x720x24".
    args.insert(args.begin(), {std::string(TAVRIN_SOURCE_DIR) + "/tests/gtk/with-xvfb.sh",
                               "--screen", setup.own_screen + "x24"});
  }
  process_ = start_process(args, options);
}

ProgramRun::~ProgramRun() {
  // Only a child not yet waited for is asked to exit; wait_exit marks a reaped child with pid -1.
  if (process_.pid > 0) {
    (void)request("exit", "", "", std::chrono::seconds(5));
    (void)wait_process(process_, std::chrono::seconds(20));
  }
  // The program writes nothing but a fatal error's text to stderr: a GLib or GTK critical or
  // warning there is a call out of order.
  const std::string err = read_file(process_.err_path);
  if (err.find("CRITICAL **") != std::string::npos || err.find("WARNING **") != std::string::npos)
    ADD_FAILURE() << "the program printed criticals or warnings:\n" << err;
  std::error_code ec;
  fs::remove_all(root_, ec);
}

fs::path ProgramRun::choice_file() const {
  return home_ / "Library" / "Application Support" / std::string(kBuildIdentity.identifier) /
         "backend.json";
}

std::optional<std::string> ProgramRun::request(std::string_view op, std::string_view label,
                                               std::string_view body,
                                               std::chrono::milliseconds timeout) {
  // Numbers start at 1, and the child answers cmd-3 with reply-3. The command file holds the op
  // and the label on one line each, followed by the body, which may itself span several lines.
  const std::string n = std::to_string(++next_command_);
  const fs::path control = root_ / kControlFolder;
  write_file(control / ("cmd-" + n),
             std::string(op) + "\n" + std::string(label) + "\n" + std::string(body));
  if (!wait_for_file(control / ("reply-" + n), timeout)) return std::nullopt;
  const std::string reply = read_file(control / ("reply-" + n));
  const auto newline = reply.find('\n');
  // A reply with no newline, or whose first line is not "ok", fails just as a timeout does. The
  // text after the first newline is the result.
  if (newline == std::string::npos || reply.substr(0, newline) != "ok") return std::nullopt;
  return reply.substr(newline + 1);
}

// The child waits for the page as long as the caller does: the time goes with the command.
std::optional<std::string> ProgramRun::eval(std::string_view label, std::string_view body,
                                            std::chrono::milliseconds timeout) {
  // The timeout travels in milliseconds inside the op, so 10 seconds gives "eval 10000".
  return request("eval " + std::to_string(timeout.count()), label, body, timeout);
}

bool ProgramRun::eval_reaches(std::string_view label, std::string_view body,
                              std::string_view expected, std::chrono::milliseconds timeout) {
  // Each try waits at most 10 seconds, and program_eventually repeats it until the result equals
  // expected or timeout passes. A failed eval gives nullopt, which never equals.
  return program_eventually(
      [&] { return eval(label, body, std::chrono::seconds(10)) == std::string(expected); },
      timeout);
}

nlohmann::json ProgramRun::windows() {
  const auto reply = request("windows", "", "", std::chrono::seconds(15));
  if (!reply) return nlohmann::json::array();
  // The parse is called with exceptions off, so a malformed reply gives a discarded value instead
  // of throwing.
  return nlohmann::json::parse(*reply, nullptr, false);
}

std::optional<nlohmann::json> ProgramRun::window(std::string_view label) {
  for (const auto& w : windows())
    if (w.value("label", "") == label) return w;
  return std::nullopt;
}

bool ProgramRun::navigate(std::string_view label, std::string_view url) {
  return request("navigate", label, url, std::chrono::seconds(15)).has_value();
}

bool ProgramRun::click(std::string_view label, std::string_view selector) {
  const auto w = window(label);
  if (!w) return false;
  // JSON-encoding the selector turns it into a quoted and escaped JavaScript string. The script
  // returns the element's centre in view coordinates, rounded to whole pixels.
  const auto at = eval(label, "const r = document.querySelector(" +
                                  nlohmann::json(std::string(selector)).dump() +
                                  ").getBoundingClientRect();"
                                  " return [Math.round(r.left + r.width / 2),"
                                  " Math.round(r.top + r.height / 2)];");
  if (!at) return false;
  const auto xy = nlohmann::json::parse(*at, nullptr, false);
  if (!xy.is_array() || xy.size() != 2) return false;
  const std::string xid = std::to_string(w->value("xid", 0UL));
  // Raising the window first keeps other windows from taking the click.
  if (run_process({"xdotool", "windowraise", xid}).code != 0) return false;
  // Screen point is the view's origin plus the page point: a view at (100,50) and a centre at
  // (20,30) click at (120,80).
  const int x = w->value("view_x", 0) + xy[0].get<int>();
  const int y = w->value("view_y", 0) + xy[1].get<int>();
  return run_process(
             {"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"})
             .code == 0;
}

bool ProgramRun::snapshot(std::string_view label, const std::string& png_path) {
  std::error_code ec;
  // The old file is removed first, so a file existing afterwards was written by this snapshot.
  fs::remove(png_path, ec);
  // A snapshot the web process never paints is tried again, not waited for.
  return request("snapshot", label, png_path, std::chrono::seconds(10)).has_value() &&
         fs::exists(png_path);
}

// A boot of 0 keeps every line, while 2 keeps the lines from the second "boot " line on.
std::vector<std::string> ProgramRun::events(int boot) const {
  std::vector<std::string> out;
  int seen = 0;
  for (auto& line : lines_of(read_file(root_ / kEventsFile))) {
    if (line.starts_with("boot ")) ++seen;
    if (seen >= boot) out.push_back(std::move(line));
  }
  return out;
}

int ProgramRun::boots() const {
  int n = 0;
  for (const auto& line : events())
    if (line.starts_with("boot ")) ++n;
  return n;
}

bool ProgramRun::loaded(std::string_view label, std::string_view uri, int boot) const {
  // Only an exact match of the whole line counts.
  const std::string wanted = "load " + std::string(label) + " finished " + std::string(uri);
  for (const auto& line : events(boot))
    if (line == wanted) return true;
  return false;
}

std::vector<std::string> ProgramRun::opened() const {
  return lines_of(read_file(root_ / kOpenedFile));
}

std::vector<nlohmann::json> ProgramRun::dialogs() const {
  std::vector<nlohmann::json> out;
  for (const auto& line : lines_of(read_file(root_ / kDialogsFile)))
    out.push_back(nlohmann::json::parse(line, nullptr, false));
  return out;
}

void ProgramRun::answer(int n, std::optional<std::size_t> button) {
  // A dialog closed without a button is answered with "none".
  write_file(root_ / kAnswersFolder / ("dialog-" + std::to_string(n)),
             button ? std::to_string(*button) : "none");
}

std::vector<std::string> ProgramRun::picker_titles() const {
  return lines_of(read_file(root_ / kPickerFile));
}

void ProgramRun::pick(int n, std::optional<std::string> folder) {
  // An absent folder is written as an empty answer file.
  write_file(root_ / kAnswersFolder / ("pick-" + std::to_string(n)), folder.value_or(""));
}

bool ProgramRun::menu(std::string_view id) {
  return request("menu", "", id, std::chrono::seconds(15)).has_value();
}

std::optional<bool> ProgramRun::hub_tray() {
  const auto reply = request("tray", "", "", std::chrono::seconds(15));
  if (!reply) return std::nullopt;
  // A reply of "1" means true, and any other reply means false.
  return *reply == "1";
}

std::optional<std::string> ProgramRun::hub_line() {
  return request("tray-line", "", "", std::chrono::seconds(15));
}

pid_t ProgramRun::program_pid() const {
  pid_t pid = 0;
  for (const auto& line : events())
    if (line.starts_with("boot ")) pid = static_cast<pid_t>(std::stol(line.substr(5)));
  return pid;
}

ChildResult ProgramRun::wait_exit(std::chrono::milliseconds timeout) {
  ChildResult result = wait_process(process_, timeout);
  // A pid of -1 makes the destructor and signal leave the finished child alone.
  process_.pid = -1;
  return result;
}

void ProgramRun::signal(int sig) const {
  if (process_.pid > 0) ::kill(process_.pid, sig);
}

ChildResult ProgramRun::exit(std::chrono::milliseconds timeout) {
  (void)request("exit", "", "", std::chrono::seconds(5));
  return wait_exit(timeout);
}

std::string ProgramRun::diagnostics() const {
  std::ostringstream out;
  out << "program log:\n";
  for (const auto& line : events()) out << "  " << line << "\n";
  out << "dialogs:\n" << read_file(root_ / kDialogsFile);
  out << "program stderr:\n" << read_file(process_.err_path);
  return out.str();
}

namespace {

struct Box {
  long x = 0, y = 0, width = 0, height = 0;
  // ImageMagick geometry WxH+X+Y, so {10,20,300,200} gives "300x200+10+20".
  std::string crop() const {
    return std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(x) + "+" +
           std::to_string(y);
  }
};

std::optional<Box> image_size(const std::string& png_path) {
  const auto r = run_process({"identify", "-format", "%w %h", png_path});
  Box box;
  std::istringstream in(r.out);
  // identify prints the width and then the height; x and y stay 0.
  if (!r.exited || r.code != 0 || !(in >> box.width >> box.height)) return std::nullopt;
  return box;
}

// Pixels that differ by more than a little between the same part of two pictures.
std::optional<long> differing_pixels(const std::string& a, const Box& in_a, const std::string& b,
                                     const Box& in_b) {
  // Each picture is cropped to its box, and +repage resets the offset so that the two crops line
  // up. -fuzz 10% ignores small colour changes, and the AE metric counts the pixels that still
  // differ.
  const auto r = run_process({"convert",   "(",       a,          "-crop",   in_a.crop(),
                              "+repage",   ")",       "(",        b,         "-crop",
                              in_b.crop(), "+repage", ")",        "-fuzz",   "10%",
                              "-metric",   "AE",      "-compare", "-format", "%[distortion]",
                              "info:"});
  if (!r.exited || r.code != 0) return std::nullopt;
  return std::atol(r.out.c_str());
}

}  // namespace

bool ProgramRun::screenshot(std::string_view label, const std::string& png_path) {
  const std::string page = (root_ / "page.png").string();
  std::string last = "no window";
  // Tries for up to 40 seconds; last keeps the reason for the most recent failure, for the message
  // below.
  const bool same = program_eventually(
      [&] {
        std::error_code ec;
        fs::remove(png_path, ec);
        const auto view = window(label);
        if (!view) return false;
        // Nothing of this program's own may lie over the view in the picture of the screen.
        const std::string xid = std::to_string(view->value("xid", 0UL));
        if (run_process({"xdotool", "windowraise", xid}).code != 0) {
          last = "the window " + xid + " is not on this display";
          return false;
        }
        if (!snapshot(label, page)) {
          last = "no snapshot";
          return false;
        }
        const auto shot = run_process({"import", "-window", "root", png_path});
        const auto screen = image_size(png_path);
        if (!shot.exited || shot.code != 0 || !screen) {
          last = "no picture of the screen: " + shot.err;
          return false;
        }
        // The part of the web view that lies on the screen, in both pictures.
        const Box on_view{(*view)["view_x"], (*view)["view_y"], (*view)["view_width"],
                          (*view)["view_height"]};
        // The view is clipped to the screen. A view at x -20 with width 500 on a 400-wide screen
        // gives x 0 and width 400, and in_page then starts at 20.
        Box on_screen{std::max(0L, on_view.x), std::max(0L, on_view.y), 0, 0};
        on_screen.width = std::min(screen->width, on_view.x + on_view.width) - on_screen.x;
        on_screen.height = std::min(screen->height, on_view.y + on_view.height) - on_screen.y;
        if (on_screen.width <= 0 || on_screen.height <= 0) {
          last = "the view lies off the screen at " + on_view.crop();
          return false;
        }
        const Box in_page{on_screen.x - on_view.x, on_screen.y - on_view.y, on_screen.width,
                          on_screen.height};
        const auto differ = differing_pixels(png_path, on_screen, page, in_page);
        last = "the screen at " + on_screen.crop() + " and the page differ in " +
               (differ ? std::to_string(*differ) : std::string("?")) + " pixels";
        // A countdown digit may change between the two pictures; a stale frame differs widely.
        return differ && *differ * 100 < on_screen.width * on_screen.height;
      },
      std::chrono::seconds(40));
  // Only the reason from the last failed try is reported.
  if (!same) std::cerr << "screenshot of " << label << ": " << last << "\n";
  return same;
}

}  // namespace tavrin::test
