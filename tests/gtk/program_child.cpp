// The child side of ProgramRun: the program's real start-up with the test platform, a log of
// every page load of every web view, and a driver that carries out the test's commands.
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "core/app_menu.h"
#include "core/hub/app_paths.h"
#include "core/hub/hub_tray.h"
#include "core/startup/startup.h"
#include "core/state/config.h"
#include "memory_keychain.h"
#include "page_script.h"
#include "program_platform.h"
#include "program_run.h"
#include "shell/dialog.h"
#include "shell/folder_picker.h"
#include "shell/gtk/gtk_app.h"
#include "shell/gtk/gtk_run.h"
#include "shell/gtk/tray_gtk.h"
#include "shell/gtk/web_window.h"
#include "shell/tray.h"
#include "x11_window.h"

namespace tavrin::test {
namespace {

namespace fs = std::filesystem;

struct LoadLog {
  platform::App* app = nullptr;
  fs::path file;
};

// Finds the label by scanning every window of the app and comparing its web view pointer. A view
// that belongs to no WebWindow gives "?". For example, with windows "main" and "settings", the
// settings view gives "settings".
std::string label_of(platform::App& app, WebKitWebView* view) {
  for (const auto& label : app.window_labels()) {
    const auto window = std::dynamic_pointer_cast<platform::WebWindow>(app.window(label));
    if (window && window->web_view() == view) return label;
  }
  return "?";
}

// Maps WebKit's four load events to the words written in the log; any other value gives "?".
const char* stage_name(WebKitLoadEvent event) {
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      return "started";
    case WEBKIT_LOAD_REDIRECTED:
      return "redirected";
    case WEBKIT_LOAD_COMMITTED:
      return "committed";
    case WEBKIT_LOAD_FINISHED:
      return "finished";
  }
  return "?";
}

// Sees load-changed of every web view in the process, before the view's own handlers.
gboolean on_load_changed(GSignalInvocationHint*, guint n_values, const GValue* values,
                         gpointer data) {
  // data is the static LoadLog passed in by log_page_loads, so it stays valid for every emission.
  const auto& log = *static_cast<const LoadLog*>(data);
  // An emission with fewer than two values lacks the view or the event. Returning TRUE keeps the
  // hook installed, because GLib removes an emission hook that returns FALSE.
  if (n_values < 2) return TRUE;
  auto* view = WEBKIT_WEB_VIEW(g_value_get_object(&values[0]));
  const auto event = static_cast<WebKitLoadEvent>(g_value_get_enum(&values[1]));
  // The URI can be null before a view has loaded anything, and it is then written as an empty
  // string.
  const char* uri = webkit_web_view_get_uri(view);
  append_line(log.file, "load " + label_of(*log.app, view) + " " + stage_name(event) + " " +
                            (uri != nullptr ? uri : ""));
  return TRUE;
}

void log_page_loads(platform::App& app, const fs::path& file) {
  // Because the log is static, the address handed to the hook stays valid for the whole process.
  static LoadLog log;  // one app per child process
  log.app = &app;
  log.file = file;
  // The class stays referenced for the life of the process, as the hook does.
  g_type_class_ref(WEBKIT_TYPE_WEB_VIEW);
  // Detail 0 and no per-instance connection mean the hook fires for each emission on any
  // WebKitWebView, not just one view.
  g_signal_add_emission_hook(g_signal_lookup("load-changed", WEBKIT_TYPE_WEB_VIEW), 0,
                             &on_load_changed, &log, nullptr);
}

// keep holds the shared_ptr so the returned raw pointer stays valid while the caller uses it. The
// result is null when the label has no window or the window is not a WebWindow.
platform::WebWindow* web_window(platform::App& app, std::string_view label,
                                std::shared_ptr<platform::Window>& keep) {
  keep = app.window(label);
  return dynamic_cast<platform::WebWindow*>(keep.get());
}

// GTK is only read inside run_on_main. The outcome of run_on_main is discarded, so the caller gets
// whatever list was filled, possibly "[]".
std::string windows_json(platform::App& app) {
  nlohmann::json list = nlohmann::json::array();
  (void)app.run_on_main([&] {
    for (const auto& label : app.window_labels()) {
      std::shared_ptr<platform::Window> keep;
      const platform::WebWindow* w = web_window(app, label, keep);
      // Windows that have no GTK window yet are left out of the list.
      if (w == nullptr || w->gtk_window() == nullptr) continue;
      int width = 0;
      int height = 0;
      gtk_window_get_size(w->gtk_window(), &width, &height);
      GtkAllocation view{};
      gtk_widget_get_allocation(GTK_WIDGET(w->web_view()), &view);
      int x = 0;
      int y = 0;
      // The origin is the window's top-left on the root window. Adding the view's offset inside
      // the window gives the view's screen position: a window at (100, 50) with the view at (0,
      // 40) inside it gives view_x 100 and view_y 90.
      gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(w->gtk_window())), &x, &y);
      int in_x = 0;
      int in_y = 0;
      gtk_widget_translate_coordinates(GTK_WIDGET(w->web_view()), GTK_WIDGET(w->gtk_window()), 0, 0,
                                       &in_x, &in_y);
      const char* uri = webkit_web_view_get_uri(w->web_view());
      const char* title = gtk_window_get_title(w->gtk_window());
      GdkRectangle screen{};
      // The screen size comes only from monitor 0 of the window's display.
      gdk_monitor_get_geometry(
          gdk_display_get_monitor(gtk_widget_get_display(GTK_WIDGET(w->gtk_window())), 0), &screen);
      list.push_back({{"label", label},
                      {"uri", uri != nullptr ? uri : ""},
                      {"title", title != nullptr ? title : ""},
                      {"width", width},
                      {"height", height},
                      {"xid", x11_window_of(w->gtk_window())},
                      {"view_x", x + in_x},
                      {"view_y", y + in_y},
                      {"view_width", view.width},
                      {"view_height", view.height},
                      {"visible", gtk_widget_get_visible(GTK_WIDGET(w->gtk_window())) == TRUE},
                      {"x", x},
                      {"y", y},
                      {"xid", x11_window_of(w->gtk_window())},
                      {"screen_width", screen.width},
                      {"screen_height", screen.height}});
    }
  });
  return list.dump();
}

// Shared between the main-thread callback and the waiting thread, with the mutex guarding done and
// written. Holding it by shared_ptr lets it outlive take_snapshot if the wait ends first.
struct Snapshot {
  std::mutex mutex;
  bool done = false;
  bool written = false;
  std::string path;
};

void snapshot_taken(GObject* view, GAsyncResult* result, gpointer data) {
  // Takes ownership of the heap shared_ptr released in take_snapshot, so this callback's share is
  // dropped when it returns.
  const std::unique_ptr<std::shared_ptr<Snapshot>> shot(
      static_cast<std::shared_ptr<Snapshot>*>(data));
  // No GError is collected. A failed snapshot gives a null surface, and written stays false.
  cairo_surface_t* surface =
      webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  bool written = false;
  if (surface != nullptr) {
    written = cairo_surface_write_to_png(surface, (*shot)->path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
  }
  // done is set even on failure, but the waiter only succeeds when written is also set. A failed
  // write therefore waits out the eight seconds and returns false.
  const std::lock_guard lock((*shot)->mutex);
  (*shot)->written = written;
  (*shot)->done = true;
}

bool take_snapshot(platform::App& app, std::string_view label, const std::string& path) {
  auto shot = std::make_shared<Snapshot>();
  shot->path = path;
  bool started = false;
  (void)app.run_on_main([&] {
    std::shared_ptr<platform::Window> keep;
    const platform::WebWindow* w = web_window(app, label, keep);
    if (w == nullptr || w->web_view() == nullptr) return;
    webkit_web_view_get_snapshot(w->web_view(), WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                 WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, &snapshot_taken,
                                 std::make_unique<std::shared_ptr<Snapshot>>(shot).release());
    started = true;
  });
  // When there is no window with that label, or it has no web view, this fails at once without
  // waiting.
  if (!started) return false;
  return program_eventually(
      [&] {
        const std::lock_guard lock(shot->mutex);
        return shot->done && shot->written;
      },
      std::chrono::seconds(8));
}

const char* level_name(platform::MessageDialog::Level level) {
  switch (level) {
    case platform::MessageDialog::Level::Info:
      return "info";
    case platform::MessageDialog::Level::Warning:
      return "warning";
    case platform::MessageDialog::Level::Error:
      return "error";
  }
  return "?";
}

// Logs a numbered question and waits for the test's answer file; none after two minutes.
class Script {
 public:
  explicit Script(fs::path root) : root_(std::move(root)) {}
  std::optional<std::string> ask(const fs::path& log, const std::string& line,
                                 const std::string& kind) {
    // Each kind is counted separately from 1, so the third dialog waits for "dialog-3" while the
    // first folder pick waits for "pick-1".
    int n = 0;
    {
      // Numbering and the log append happen under one lock, so the order of lines in the log
      // matches the numbers even when asks run concurrently.
      const std::lock_guard lock(mutex_);
      n = ++counts_[kind];
      append_line(log, line);
    }
    const fs::path answer = root_ / kAnswersFolder / (kind + "-" + std::to_string(n));
    // The wait for the answer is outside the lock, so other asks can log and number themselves
    // while this one waits.
    if (!wait_for_file(answer, std::chrono::minutes(2))) return std::nullopt;
    return read_file(answer);
  }
  const fs::path& root() const { return root_; }

 private:
  const fs::path root_;
  std::mutex mutex_;
  std::map<std::string, int> counts_;
};

class ScriptedDialogs final : public platform::Dialogs {
 public:
  explicit ScriptedDialogs(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  // Logs the dialog as one JSON line in the dialogs file and waits for an answer, which is either
  // "none" or a number.
  std::optional<std::size_t> show(const platform::MessageDialog& d) override {
    const nlohmann::json line = {{"title", d.title},
                                 {"message", d.message},
                                 {"level", level_name(d.level)},
                                 {"buttons", d.buttons},
                                 {"parent", d.parent_label}};
    const auto answer = script_->ask(script_->root() / kDialogsFile, line.dump(), "dialog");
    if (!answer || *answer == "none") return std::nullopt;
    // Any answer other than "none" is read as a decimal number; for example, "2" returns 2.
    return static_cast<std::size_t>(std::stoul(*answer));
  }

 private:
  std::shared_ptr<Script> script_;
};

class ScriptedPicker final : public platform::FolderPicker {
 public:
  explicit ScriptedPicker(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  // An empty answer file, like a missing one after the wait, is returned as no folder.
  std::optional<std::string> pick_folder(const std::string& title) override {
    const auto answer = script_->ask(script_->root() / kPickerFile, title, "pick");
    if (!answer || answer->empty()) return std::nullopt;
    return answer;
  }

 private:
  std::shared_ptr<Script> script_;
};

// "ok\n<payload>" or "error\n<why>".
std::string answer(platform::App& app, const std::string& command) {
  // Commands have the form "op\nlabel\nbody", and both newlines are required even when the label
  // or body is empty. For example, "snapshot\nmain\n/tmp/a.png" gives op snapshot, label main and
  // body /tmp/a.png.
  const auto first = command.find('\n');
  const auto second = first == std::string::npos ? first : command.find('\n', first + 1);
  if (second == std::string::npos) return "error\nmalformed command";
  const std::string op = command.substr(0, first);
  const std::string label = command.substr(first + 1, second - first - 1);
  const std::string body = command.substr(second + 1);
  // These five ops are answered before the label is looked up; snapshot looks up its label itself.
  if (op == "windows") return "ok\n" + windows_json(app);
  if (op == "snapshot") return take_snapshot(app, label, body) ? "ok\n" : "error\nno snapshot";
  if (op == "menu") {
    const auto ran = app.run_on_main([&] { on_menu_event(app, body); });
    return ran ? "ok\n" : "error\n" + ran.error();
  }
  if (op == "tray") {
    const auto& trays = app.services().trays;
    // The payload is "1" when the hub tray icon exists and "0" otherwise.
    return std::string("ok\n") + (trays && trays->find(hub::kHubTrayId) ? "1" : "0");
  }
  if (op == "tray-line") {
    const auto& trays = app.services().trays;
    const auto tray = trays ? trays->find(hub::kHubTrayId) : nullptr;
    if (!tray) return "error\nno hub icon";
    std::string line;
    const auto read = app.run_on_main([&] {
      GtkMenu* menu = platform::tray_menu(*tray);
      // Only the first menu item's label is read, and an empty menu gives an empty first line. The
      // payload is that label, a newline, then the tooltip.
      GList* items = menu ? gtk_container_get_children(GTK_CONTAINER(menu)) : nullptr;
      const gchar* text = items ? gtk_menu_item_get_label(GTK_MENU_ITEM(items->data)) : nullptr;
      line = std::string(text ? text : "") + "\n" + platform::tray_tooltip(*tray);
      // g_list_free frees the list cells only, not the child widgets.
      g_list_free(items);
    });
    return read ? "ok\n" + line : "error\n" + read.error();
  }
  const auto window = app.window(label);
  if (!window) return "error\nno window " + label;
  if (op.starts_with("eval ")) {
    // An op of "eval 5000" gives a 5000 ms limit. A missing or non-positive number is refused
    // before the page is called.
    const auto ms = std::strtoll(op.c_str() + 5, nullptr, 10);
    if (ms <= 0) return "error\nno time for the page call";
    const auto value = page_value(app, *window, body, std::chrono::milliseconds(ms));
    return value ? "ok\n" + *value : "error\nthe script threw or did not settle";
  }
  if (op == "navigate") {
    const auto done = window->navigate(body);
    return done ? "ok\n" : "error\n" + done.error();
  }
  return "error\nunknown command " + op;
}

// Lists the cmd-N files sorted by N so commands run in number order, and skips names ending in
// ".part". If the folder cannot be read, the list is empty.
std::vector<std::pair<int, fs::path>> pending_commands(const fs::path& control) {
  std::vector<std::pair<int, fs::path>> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(control, ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("cmd-") || name.ends_with(".part")) continue;
    found.emplace_back(std::atoi(name.c_str() + 4), entry.path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

// Runs for the life of the process; a restart replaces it with the next process's driver.
void drive(platform::App& app, const fs::path& control) {
  // Polls the control folder every 20 ms and never returns.
  for (;;) {
    for (const auto& [n, path] : pending_commands(control)) {
      const fs::path taken = control / ("took-" + std::to_string(n));
      std::error_code ec;
      // Renaming the file to took-N claims the command. If the rename fails, the command is
      // skipped on this pass and seen again on the next pass if it is still there.
      fs::rename(path, taken, ec);
      if (ec) continue;
      const std::string command = read_file(taken);
      const fs::path reply = control / ("reply-" + std::to_string(n));
      // The reply is written before app.exit, so it is on disk whatever exit then does to the
      // process.
      if (command.starts_with("exit\n")) {
        write_file(reply, "ok\n");
        app.exit(0);
        continue;
      }
      // Each reply goes to reply-N, matching the number of its command.
      write_file(reply, answer(app, command));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

// args: program, --child=program, run folder, proxy URL, certificate file or "-", test hosts.
TAVRIN_CHILD(program) {
  // Needs at least the program, --child, the run folder, the proxy URL and the certificate
  // argument; test hosts are optional.
  if (args.size() < 5) return 2;
  platform::refuse_bus_autolaunch();  // as the program's main does
  const fs::path root = args[2];
  // Each start logs its pid in the events file, so a restart shows up as a new "boot" line.
  append_line(root / kEventsFile, "boot " + std::to_string(::getpid()));
  // A certificate argument of "-" is passed on as an empty string, meaning no file.
  PortalWiring wiring{args[3], args[4] == "-" ? std::string() : args[4],
                      std::vector<std::string>(args.begin() + 5, args.end())};
  const char* resources = std::getenv(kEnvHubResources);
  const std::string app_resources = resources != nullptr ? resources : "";
  // This callback receives the built app and installs hub resources, the page-load log and the
  // prints folder, then starts the driver thread.
  ProgramPlatform platform(args, std::move(wiring), [root, app_resources](platform::App& app) {
    if (!app_resources.empty())
      app.manage(std::make_shared<hub::AppResources>(hub::AppResources{app_resources}));
    log_page_loads(app, root / kEventsFile);
    dynamic_cast<platform::GtkApp&>(app).print_into(root / kPrintsFolder);
    // The detached thread runs drive for the life of the process and keeps a reference to app.
    std::thread([&app, control = root / kControlFolder] { drive(app, control); }).detach();
  });
  // When hub resources are set, an in-memory keychain replaces the real one unless the
  // real-keychain variable is present.
  if (!app_resources.empty() && std::getenv(kEnvRealKeychain) == nullptr)
    platform.use_keychain(std::make_shared<MemoryKeychain>());
  // In scripted mode the dialogs and the folder picker share one Script, so they share its lock
  // and its answers folder while each kind keeps its own numbering.
  if (std::getenv(kEnvScripted) != nullptr) {
    const auto script = std::make_shared<Script>(root);
    platform.on_builder([script](platform::AppBuilder& builder) {
      builder.services().dialogs = std::make_shared<ScriptedDialogs>(script);
      builder.services().folder_picker = std::make_shared<ScriptedPicker>(script);
    });
  }
  std::vector<std::string> program_args = args;
  // A hub launch adds "--hub" to the arguments passed to the program.
  if (std::getenv(kEnvHubLaunch) != nullptr) program_args.emplace_back("--hub");
  run_app(platform, kBuildIdentity, program_args);
}

}  // namespace tavrin::test
