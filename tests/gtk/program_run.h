// The whole program as a child process of the test binary: the real start-up on the real GTK
// shell, with the test network wired in (program_platform.h), a fresh HOME, a fake xdg-open
// and either no session bus or one of its own with a gnome-keyring (unlocked, locked, or one
// whose prompt comes up on the display and is never answered). The test
// talks to it through files in the run's folder: commands that the child's driver carries out in
// its windows, and the child's log of every page load.
#pragma once

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "child.h"
#include "closed_port.h"
#include "eventually.h"

namespace tavrin::test {

// Shared with the child's driver.
inline constexpr char kProgramScenario[] = "program";
inline constexpr char kEventsFile[] = "events.log";  // "boot <pid>", "load <label> <stage> <uri>"
inline constexpr char kOpenedFile[] = "opened.log";  // one line per xdg-open call
inline constexpr char kControlFolder[] = "control";  // cmd-<n> from the test, reply-<n> back
// With scripted dialogs: each dialog and folder panel is logged as a JSON line, then waits for
// its answer file, dialog-<n> ("0", "1", "2" or "none") or pick-<n> (a path, or empty).
inline constexpr char kDialogsFile[] = "dialogs.log";
inline constexpr char kPickerFile[] = "picker.log";
inline constexpr char kAnswersFolder[] = "answers";
// The child reads these from its environment.
inline constexpr char kEnvHubResources[] = "TAVRIN_TEST_APP_RESOURCES";
inline constexpr char kEnvHubLaunch[] = "TAVRIN_TEST_HUB_LAUNCH";
inline constexpr char kEnvScripted[] = "TAVRIN_TEST_SCRIPTED_DIALOGS";
inline constexpr char kEnvRealKeychain[] = "TAVRIN_TEST_REAL_KEYCHAIN";
inline constexpr char kPrintsFolder[] = "prints";  // print-<n>.pdf, each print of any window

// prompting: a keyring with no keyring of its own yet, on a bus that starts its prompter, so
// that the first item stored asks for a new keyring's password on the display.
// prompt_never_completes, prompt_completes_dismissed: the tests' fake Secret Service, whose
// locked item's unlock prompt never completes, or completes only when dismissed, and then as
// dismissed (its calls in keyring_log()).
enum class Keyring {
  none,
  unlocked,
  locked,
  prompting,
  prompt_never_completes,
  prompt_completes_dismissed
};

struct ProgramSetup {
  std::string proxy_url;
  std::string certificate_file;  // empty: nothing but the system's roots is trusted
  std::vector<std::string> hosts;
  bool network_chosen = false;  // the network backend is stored before the first start
  // none: no session bus at all; else a bus of the run's own with gnome-keyring in this HOME.
  Keyring keyring = Keyring::none;
  // With Keyring::none: no session bus address at all (rather than one that leads nowhere).
  bool no_bus_address = false;
  // The hub's key in the session's keyring, as the program keeps it, not in a stand-in.
  bool real_keychain = false;
  // The hub: a resources folder holding `hub` (empty: the program's own), a launch with --hub,
  // dialogs and the folder panel answered through files, and a HOME copied from an earlier run.
  std::string app_resources;
  bool hub_launch = false;
  bool scripted_dialogs = false;
  std::filesystem::path home_from;
  // The program on an X server of its own with one screen of this size ("800x600"); empty:
  // on the tests' display.
  std::string own_screen;
  std::map<std::string, std::string> env;  // added to the program's environment
  // Without network_chosen, when not empty: backend.json as it stands before the first start.
  std::string choice;
};

class ProgramRun {
 public:
  explicit ProgramRun(const ProgramSetup& setup);
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;
  // Asks the program to exit, and kills it when it does not.
  ~ProgramRun();

  const std::filesystem::path& home() const { return home_; }
  // Where the program's prints land as PDF files.
  std::filesystem::path prints() const { return root_ / kPrintsFolder; }
  // The fake Secret Service's calls, one a line ("Unlock <prompt>", "Dismiss <prompt>", ...).
  std::filesystem::path keyring_log() const { return root_ / "keyring.log"; }
  // backend.json of the hospital build in this HOME.
  std::filesystem::path choice_file() const;

  // Runs `body` as an async function in the window's page: its result as JSON, or none when
  // it threw, timed out or there is no such window.
  std::optional<std::string> eval(std::string_view label, std::string_view body,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(15));
  // Polls `body` until it gives `expected`.
  bool eval_reaches(std::string_view label, std::string_view body, std::string_view expected,
                    std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Every open window: label, uri, title, width and height (the GTK window's), x and y (its
  // place on the screen), view_x, view_y, view_width and view_height (its web view's, on the
  // screen), visible, xid (its X window) and the screen's screen_width and screen_height.
  nlohmann::json windows();
  std::optional<nlohmann::json> window(std::string_view label);
  // Loads `url` in the window as the shell's own navigation, through the window's guard.
  bool navigate(std::string_view label, std::string_view url);
  // A press of the first element that `selector` finds, from the X server as a mouse makes it
  // (the window raised first): a trusted click for the page.
  bool click(std::string_view label, std::string_view selector);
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

  // The dialogs shown so far (title, message, level, buttons, parent), oldest first.
  std::vector<nlohmann::json> dialogs() const;
  // Answers dialog number `n` (1 = first): a button's index, or none for closing it.
  void answer(int n, std::optional<std::size_t> button);
  std::vector<std::string> picker_titles() const;
  void pick(int n, std::optional<std::string> folder);
  // The menu-event handler with `id`, on the main thread.
  bool menu(std::string_view id);
  // Whether the hub's tray icon is up; none when the program does not answer.
  std::optional<bool> hub_tray();
  // The hub icon's status line and tooltip, "<line>\n<tooltip>"; none without an icon.
  std::optional<std::string> hub_line();
  // The program's own process (the run may start it through wrappers); 0 before it has booted.
  pid_t program_pid() const;
  // Waits for the program to end by itself.
  ChildResult wait_exit(std::chrono::milliseconds timeout);
  // Sends the program a signal (SIGTERM as a session's end sends it, SIGKILL).
  void signal(int sig) const;
  // Asks the program to exit and waits for it; its HOME is kept until this run is destroyed.
  ChildResult exit(std::chrono::milliseconds timeout);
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

}  // namespace tavrin::test
