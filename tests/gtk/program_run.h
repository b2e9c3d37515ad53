// The whole program as a child process of the test binary: the real start-up on the real GTK
// shell, with the test network wired in (program_platform.h), a fresh HOME, a fake xdg-open
// and no session bus. The test talks to it through files in the run's folder: commands that
// the child's driver carries out in its windows, and the child's log of every page load.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "child.h"
#include "eventually.h"

namespace tavrin::test {

// Shared with the child's driver.
inline constexpr char kProgramScenario[] = "program";
inline constexpr char kEventsFile[] = "events.log";  // "boot <pid>", "load <label> <stage> <uri>"
inline constexpr char kOpenedFile[] = "opened.log";  // one line per xdg-open call
inline constexpr char kControlFolder[] = "control";  // cmd-<n> from the test, reply-<n> back

struct ProgramSetup {
  std::string proxy_url;
  std::string certificate_file;  // empty: nothing but the system's roots is trusted
  std::vector<std::string> hosts;
  bool network_chosen = false;  // the network backend is stored before the first start
};

class ProgramRun {
 public:
  explicit ProgramRun(const ProgramSetup& setup);
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;
  // Asks the program to exit, and kills it when it does not.
  ~ProgramRun();

  const std::filesystem::path& home() const { return home_; }
  // backend.json of the hospital build in this HOME.
  std::filesystem::path choice_file() const;

  // Runs `body` as an async function in the window's page: its result as JSON, or none when
  // it threw, timed out or there is no such window.
  std::optional<std::string> eval(std::string_view label, std::string_view body,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(15));
  // Polls `body` until it gives `expected`.
  bool eval_reaches(std::string_view label, std::string_view body, std::string_view expected,
                    std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Every open window: label, uri, title, width and height (the GTK window's), view_x, view_y,
  // view_width and view_height (its web view's, on the screen), visible.
  nlohmann::json windows();
  std::optional<nlohmann::json> window(std::string_view label);
  // Loads `url` in the window as the shell's own navigation, through the window's guard.
  bool navigate(std::string_view label, std::string_view url);
  // The web view's visible content as WebKit renders it, as a PNG.
  bool snapshot(std::string_view label, const std::string& png_path);
  // `import -window root` of the display the tests run on, kept once the window's web view
  // on the screen shows what WebKit renders for its page (the screen takes a while to show a
  // new page's first frames); true when such a picture was written.
  bool screenshot(std::string_view label, const std::string& png_path);

  // The complete lines of the child's log; since the start numbered `boot` (1 = first).
  std::vector<std::string> events(int boot = 0) const;
  int boots() const;
  // True when the window of `label` finished loading `uri` in start number `boot` or later.
  bool loaded(std::string_view label, std::string_view uri, int boot = 1) const;
  std::vector<std::string> opened() const;
  // The child's standard error and log, for failure messages.
  std::string diagnostics() const;

 private:
  std::optional<std::string> request(std::string_view op, std::string_view label,
                                     std::string_view body, std::chrono::milliseconds timeout);

  std::filesystem::path root_;
  std::filesystem::path home_;
  Process process_;
  int next_command_ = 0;
};

// The whole program answers more slowly than one part: a longer limit and slower polls.
template <class F>
bool program_eventually(F done, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  return eventually(done, timeout, std::chrono::milliseconds(50));
}

// A proxy that takes every connection and closes it at once, counting them.
class RefusingProxy {
 public:
  RefusingProxy();
  RefusingProxy(const RefusingProxy&) = delete;
  RefusingProxy& operator=(const RefusingProxy&) = delete;
  ~RefusingProxy();
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int connections() const { return connections_; }

 private:
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// A local TCP port that nothing listens on.
std::uint16_t closed_port();

}  // namespace tavrin::test
