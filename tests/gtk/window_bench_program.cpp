// What each extra window costs: the whole program opening portal pop-ups from its main window,
// against a bare WebKitGTK window opening the same pop-ups from the same page (each a new
// view related to the opener, as WebKit relates a page's new windows), both with the program's
// renderer choice, view settings and user agent, both children of this binary with the same
// test network, fresh HOME and no session bus. The figure is the memory of the UI process and of
// its process tree after the windows have loaded, minus before, per window. Not a test: `make
// bench` runs it with --gtest_also_run_disabled_tests --gtest_filter=GtkWindowBench.*.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_figures.h"
#include "child.h"
#include "core/launcher.h"
#include "core/state/config.h"
#include "program_platform.h"
#include "program_run.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/view_settings.h"
#include "test_portal.h"

namespace tavrin::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr int kWindows = 6;
constexpr int kRounds = 5;
constexpr double kGoal = 1.2;
// The program's main window shows its web view at this size, and a portal page's new window
// that asks for none at the other.
constexpr int kMainWidth = 1440;
constexpr int kMainHeight = 900;
constexpr int kPopupWidth = 1200;
constexpr int kPopupHeight = 820;
// Memory is read once the windows have painted and the processes have settled.
constexpr auto kSettle = seconds(3);
constexpr int kSamples = 5;
constexpr auto kSampleEvery = milliseconds(200);

const std::vector<std::string> kHosts = {"hospital.tavrin.net", "doctor.tavrin.net",
                                         "store-a.tavrin.net"};
const std::string kPortalPage = "https://hospital.tavrin.net/";
const std::string kPopupPage = "https://hospital.tavrin.net/report";
const std::string kPortalHtml =
    "<!doctype html><title>Ward round</title><h1>Ward round</h1><p>Beds 1 to 40.</p>";
const std::string kPopupHtml =
    "<!doctype html><title>Lab report</title><h1>Lab report</h1><p>Haemoglobin 12.1 g/dL.</p>";

// Builds the statement list that both runs execute in the main page: with kWindows at 6 it calls
// window.open six times on the report page with target _blank and ends with return 1, which the
// program round checks for as the string "1".
std::string open_popups_script() {
  return "for (let i = 0; i < " + std::to_string(kWindows) + "; i++) window.open('" + kPopupPage +
         "', '_blank'); return 1;";
}

// ---------------------------------------------------------------------------------------------
// The bare reference, a child of this binary.

struct Bare {
  // Log file that bare_loaded appends to; the parent process polls it and counts "loaded main" and
  // "loaded popup" lines.
  fs::path events;
  // The child opens its pop-ups only once this file exists, and the parent writes it after taking
  // the baseline reading.
  fs::path go;
  platform::GObjectPtr<WebKitSettings> settings;
  // Lets bare_loaded tell the main page's load from a pop-up's, and gives bare_poll the view to
  // run the script in.
  WebKitWebView* main = nullptr;
  int opened = 0;
};

// Connected to the main view and to every pop-up; only WEBKIT_LOAD_FINISHED is logged, so one line
// is written per finished load.
void bare_loaded(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto& bare = *static_cast<Bare*>(data);
  if (event != WEBKIT_LOAD_FINISHED) return;
  append_line(bare.events.string(), view == bare.main ? "loaded main" : "loaded popup");
}

// WebKit emits ready-to-show when the new view should appear; each pop-up gets its own toplevel at
// the pop-up size, because the view returned from create is not yet in any window.
void bare_ready(WebKitWebView* view, gpointer) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), kPopupWidth, kPopupHeight);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
}

// Handles the main view's create signal: WebKit loads the requested page into the returned view,
// and the handlers connected here put it on screen and log its load as a pop-up.
GtkWidget* bare_create(WebKitWebView* opener, WebKitNavigationAction*, gpointer data) {
  auto& bare = *static_cast<Bare*>(data);
  ++bare.opened;
  GtkWidget* view = webkit_web_view_new_with_related_view(opener);
  g_signal_connect(view, "ready-to-show", G_CALLBACK(&bare_ready), &bare);
  g_signal_connect(view, "load-changed", G_CALLBACK(&bare_loaded), &bare);
  return view;
}

// Runs every 50 ms on the GTK main loop and keeps polling until the go file appears. It then runs
// the script once and removes itself, so the pop-ups are opened exactly once.
gboolean bare_poll(gpointer data) {
  auto& bare = *static_cast<Bare*>(data);
  if (!fs::exists(bare.go)) return G_SOURCE_CONTINUE;
  const std::string script = open_popups_script();
  // The script's last statement is a return, so it runs as a function body.
  const std::string body = "(() => { " + script + " })()";
  // No callback is given, so the script's result is ignored here; success is judged only by the
  // parent counting "loaded popup" lines.
  webkit_web_view_evaluate_javascript(bare.main, body.c_str(), -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
  return G_SOURCE_REMOVE;
}

}  // namespace

// args: program, --child=bare_popups, run folder, proxy URL, certificate file, test hosts.
TAVRIN_CHILD(bare_popups) {
  // The program path, flag, run folder, proxy URL and certificate file are required, while the
  // host list may be empty; a return of 2 reports too few arguments.
  if (args.size() < 5) return 2;
  const fs::path root = args[2];
  PortalWiring wiring{args[3], args[4], std::vector<std::string>(args.begin() + 5, args.end())};
  platform::choose_renderer();
  gtk_init(nullptr, nullptr);
  // Both the main view and its related pop-ups use this context, so wiring it once routes all of
  // their traffic through the test proxy.
  WebKitWebContext* context = webkit_web_context_get_default();
  wire_portal(context, wiring);

  // The settings are built from the program's own view settings and user agent, so that the bare
  // side differs from the program only in what surrounds the view.
  Bare bare{root / "events.log", root / "go",
            platform::view_settings(user_agent(kBuildIdentity.version))};
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), kMainWidth, kMainHeight);
  // Closing the window ends gtk_main. In the bench, the child is ended by SIGTERM instead.
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "settings", bare.settings.get(), nullptr));
  bare.main = WEBKIT_WEB_VIEW(view);
  g_signal_connect(view, "load-changed", G_CALLBACK(&bare_loaded), &bare);
  g_signal_connect(view, "create", G_CALLBACK(&bare_create), &bare);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(bare.main, kPortalPage.c_str());
  gtk_widget_show_all(window);
  g_timeout_add(50, &bare_poll, &bare);
  gtk_main();
  return 0;
}

namespace {

// ---------------------------------------------------------------------------------------------
// Memory of a process and of its tree.

struct Memory {
  double ui_pss = 0;  // MB
  double ui_rss = 0;
  double tree_pss = 0;
  double tree_rss = 0;
};

// Walks the process tree from root and turns each process's rollup figures from kB into MB. A
// process whose rollup lacks Pss or Rss is skipped entirely. If root itself is skipped, the UI
// figures stay 0.
Memory memory_now(int root) {
  Memory m;
  for (const int pid : process_tree(root)) {
    auto kb = rollup_kb(pid);
    if (!kb.contains("Pss") || !kb.contains("Rss")) continue;
    if (pid == root) {
      m.ui_pss = kb["Pss"] / 1024;
      m.ui_rss = kb["Rss"] / 1024;
    }
    // The tree totals include the root's own figures, so tree PSS is always at least UI PSS.
    m.tree_pss += kb["Pss"] / 1024;
    m.tree_rss += kb["Rss"] / 1024;
  }
  return m;
}

// After the settling time, the median of a few readings of each figure.
Memory settled_memory(int root) {
  // The four figures get separate medians, so they may come from different readings. With 5
  // samples 200 ms apart, a call takes about 3.8 s.
  std::this_thread::sleep_for(kSettle);
  std::vector<double> ui_pss, ui_rss, tree_pss, tree_rss;
  for (int i = 0; i < kSamples; ++i) {
    if (i > 0) std::this_thread::sleep_for(kSampleEvery);
    const Memory m = memory_now(root);
    ui_pss.push_back(m.ui_pss);
    ui_rss.push_back(m.ui_rss);
    tree_pss.push_back(m.tree_pss);
    tree_rss.push_back(m.tree_rss);
  }
  return {median(ui_pss), median(ui_rss), median(tree_pss), median(tree_rss)};
}

// Spreads the growth evenly over the windows. For example, a tree PSS of 600 MB before and 720 MB
// after with 6 windows gives 20 MB per window. A fall in memory yields a negative figure.
Memory per_window(const Memory& before, const Memory& after) {
  return {(after.ui_pss - before.ui_pss) / kWindows, (after.ui_rss - before.ui_rss) / kWindows,
          (after.tree_pss - before.tree_pss) / kWindows,
          (after.tree_rss - before.tree_rss) / kWindows};
}

// Both rounds serve the same three paths, so the program and the bare view load identical pages;
// the manifest is an empty JSON object.
void serve(TestPortal& portal) {
  portal.server().serve("/", HttpResponse{200, {{"Content-Type", "text/html"}}, kPortalHtml});
  portal.server().serve("/report", HttpResponse{200, {{"Content-Type", "text/html"}}, kPopupHtml});
  portal.server().serve("/manifest.webmanifest",
                        HttpResponse{200, {{"Content-Type", "application/manifest+json"}}, "{}"});
}

// Counts lines that match exactly. If the file does not exist yet, the stream fails and the result
// is 0, so polling before the child first writes is harmless.
int count_lines(const fs::path& file, const std::string& line) {
  std::ifstream in(file);
  int n = 0;
  for (std::string l; std::getline(in, l);) n += l == line ? 1 : 0;
  return n;
}

// The program's pop-ups, each loaded and on the screen.
int program_popups_shown(ProgramRun& program) {
  int shown = 0;
  for (const auto& w : program.windows()) {
    const std::string label = w.value("label", "");
    // rfind with position 0 is a prefix test, so only windows labelled portal-… count, and only
    // once visible with the report page loaded.
    if (label.rfind("portal-", 0) == 0 && w.value("visible", false) &&
        program.loaded(label, kPopupPage))
      ++shown;
  }
  return shown;
}

// Runs in this order: wait for the main page, find the UI process, take a baseline, open the
// pop-ups through eval, wait for all of them to be shown, then measure again. Any timeout is
// recorded as a failure and yields nullopt.
std::optional<Memory> program_round() {
  TestPortal portal;
  serve(portal);
  ProgramRun program(ProgramSetup{portal.proxy().url(), portal.server().certificate_file().string(),
                                  kHosts, true});
  if (!program_eventually([&] { return program.loaded("main", kPortalPage); }, seconds(60))) {
    ADD_FAILURE() << "the program's portal page did not load\n" << program.diagnostics();
    return std::nullopt;
  }
  int pid = 0;
  // The pid is taken from the last "boot <pid>" event line; it stays 0 if there is none.
  for (const auto& line : program.events())
    if (line.rfind("boot ", 0) == 0) pid = std::stoi(line.substr(5));
  const Memory before = settled_memory(pid);
  if (program.eval("main", open_popups_script()) != "1") {
    ADD_FAILURE() << "the program's page did not open its windows\n" << program.diagnostics();
    return std::nullopt;
  }
  // Requires exactly kWindows pop-ups to be shown, not at least that many.
  if (!program_eventually([&] { return program_popups_shown(program) == kWindows; }, seconds(60))) {
    ADD_FAILURE() << "the program's windows did not all load\n" << program.diagnostics();
    return std::nullopt;
  }
  return per_window(before, settled_memory(pid));
}

std::optional<Memory> bare_round() {
  TestPortal portal;
  serve(portal);
  // The process id plus a steady-clock count make the run folder unique, so successive rounds
  // never share a HOME.
  const fs::path root =
      fs::temp_directory_path() /
      ("tavrin-window-bench-" + std::to_string(::getpid()) + "-" +
       std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  const fs::path home = root / "home";
  fs::create_directories(home);
  ChildOptions options;
  // As the program's run has it: a fresh HOME and no session bus.
  options.env = {{"HOME", home.string()},
                 {"XDG_CONFIG_HOME", (home / ".config").string()},
                 {"XDG_DATA_HOME", (home / ".local/share").string()},
                 {"XDG_CACHE_HOME", (home / ".cache").string()},
                 {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root / "no-bus").string()}};
  // The argument order matches what the bare_popups child reads: run folder at index 2, proxy at
  // 3, certificate at 4, and hosts from 5 on.
  std::vector<std::string> args = {self_path(), "--child=bare_popups", root.string(),
                                   portal.proxy().url(),
                                   portal.server().certificate_file().string()};
  args.insert(args.end(), kHosts.begin(), kHosts.end());
  Process process = start_process(args, options);
  const fs::path events = root / "events.log";
  std::optional<Memory> cost;
  // A pid of 0 or less means the child never started, so there is nothing to measure or kill.
  if (process.pid <= 0) {
    ADD_FAILURE() << "the bare window did not start: " << process.error;
  } else if (!program_eventually([&] { return count_lines(events, "loaded main") > 0; },
                                 seconds(60))) {
    ADD_FAILURE() << "the bare window's portal page did not load";
  } else {
    const Memory before = settled_memory(process.pid);
    // Written only after the baseline, so the baseline reading comes before any pop-up exists.
    write_file((root / "go").string(), "");
    if (!program_eventually([&] { return count_lines(events, "loaded popup") == kWindows; },
                            seconds(60))) {
      ADD_FAILURE() << "the bare window's pop-ups did not all load";
    } else {
      cost = per_window(before, settled_memory(process.pid));
    }
  }
  // The child is ended whatever the outcome, the wait result is ignored, and the run folder is
  // removed with errors swallowed through ec.
  if (process.pid > 0) {
    ::kill(process.pid, SIGTERM);
    (void)wait_process(process, seconds(10));
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return cost;
}

}  // namespace

TEST(GtkWindowBench, DISABLED_EachExtraWindowAgainstABarePopup) {
  std::printf("an extra window: the program's portal pop-up against a bare WebKitGTK pop-up\n");
  std::printf("  %d windows of %dx%d opened by the page of a %dx%d main window, MB per window\n",
              kWindows, kPopupWidth, kPopupHeight, kMainWidth, kMainHeight);
  std::printf("  %-6s %-9s %8s %8s %9s %9s\n", "round", "", "UI PSS", "UI RSS", "tree PSS",
              "tree RSS");
  std::vector<double> ui_pss, ui_rss, tree_pss, tree_rss;
  // Each round measures the program first and then the bare view, each against a fresh portal.
  for (int round = 1; round <= kRounds; ++round) {
    const auto program = program_round();
    const auto bare = bare_round();
    // A round in which either side failed is left out of both the table and the ratios, so fewer
    // than kRounds ratios may remain.
    if (!program || !bare) continue;
    for (const auto& [name, m] : {std::pair{"program", *program}, std::pair{"bare", *bare}})
      std::printf("  %-6d %-9s %8s %8s %9s %9s\n", round, name, fixed(m.ui_pss, 2).c_str(),
                  fixed(m.ui_rss, 2).c_str(), fixed(m.tree_pss, 2).c_str(),
                  fixed(m.tree_rss, 2).c_str());
    std::fflush(stdout);
    // Each round gives its own ratio of program to bare. For example, a program at 12.4 MB against
    // a bare view at 10.0 MB gives 1.24.
    ui_pss.push_back(program->ui_pss / bare->ui_pss);
    ui_rss.push_back(program->ui_rss / bare->ui_rss);
    tree_pss.push_back(program->tree_pss / bare->tree_pss);
    tree_rss.push_back(program->tree_rss / bare->tree_rss);
  }
  // Only the completion of at least one round is asserted; the goal is printed as met or NOT MET
  // but never fails the test.
  ASSERT_FALSE(tree_pss.empty()) << "no round completed";
  std::printf("  program / bare, the median of %zu rounds' ratios (goal <= %.1f):\n",
              tree_pss.size(), kGoal);
  for (const auto& [name, ratios] :
       {std::pair{"tree PSS", tree_pss}, std::pair{"tree RSS", tree_rss},
        std::pair{"UI PSS", ui_pss}, std::pair{"UI RSS", ui_rss}}) {
    // This is the median of the per-round ratios, not a ratio of medians.
    const double r = median(ratios);
    std::printf("    %-9s %s  %s\n", name, fixed(r, 2).c_str(), r <= kGoal ? "met" : "NOT MET");
  }
}

}  // namespace tavrin::test
