#include "shell/gtk/gtk_app.h"

#include <glib-unix.h>
#include <signal.h>

#include "shell/gtk/services.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <utility>

#include "shell/gtk/download_gtk.h"
#include "shell/gtk/process_end.h"

namespace tavrin::platform {
namespace {

// How long the end of the process waits for running tasks.
constexpr std::chrono::milliseconds kTaskGrace{250};

bool valid_label(std::string_view label) {
  if (label.empty()) return false;
  return std::all_of(label.begin(), label.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '/' || c == ':' || c == '_';
  });
}

// The window's icons in the hicolor sizes, a desktop picks the one it needs; the pixels were made
// when the program was built, so nothing is decoded or scaled here. Without them, the build's one
// small icon.
std::vector<IconPixels> window_icons(const AppConfig& config) {
  std::vector<IconPixels> icons;
  for (const IconPixels& icon : config.window_icons)
    if (icon.rgba.size() == std::size_t{icon.width} * icon.height * 4) icons.push_back(icon);
  if (icons.empty() && config.window_icon) {
    const Icon& icon = *config.window_icon;
    const std::string_view rgba(reinterpret_cast<const char*>(icon.rgba.data()), icon.rgba.size());
    if (rgba.size() == std::size_t{icon.width} * icon.height * 4)
      icons.push_back({icon.width, icon.height, rgba});
  }
  return icons;
}

// On X the icons go into each window's _NET_WM_ICON: every size one after the other, as width,
// height and ARGB pixels, one long each. GDK would convert every pixel again for each window
// (and draw a legacy icon pixmap too); this is made once, when the first window maps (after its
// page has started loading, so not on the way to it), and handed to each window as it maps.
struct X11Icons {
  std::vector<IconPixels> icons;
  std::vector<unsigned long> data;
};

X11Icons& x11_icons() {
  static X11Icons held;
  return held;
}

const std::vector<unsigned long>& x11_icon_data() {
  auto& held = x11_icons();
  if (!held.data.empty() || held.icons.empty()) return held.data;
  std::size_t longs = 0;
  for (const IconPixels& icon : held.icons) longs += 2 + icon.rgba.size() / 4;
  held.data.reserve(longs);
  for (const IconPixels& icon : held.icons) {
    held.data.push_back(icon.width);
    held.data.push_back(icon.height);
    const auto* p = reinterpret_cast<const unsigned char*>(icon.rgba.data());
    for (std::size_t i = 0; i < icon.rgba.size(); i += 4)
      held.data.push_back((static_cast<unsigned long>(p[i + 3]) << 24) |
                          (static_cast<unsigned long>(p[i]) << 16) |
                          (static_cast<unsigned long>(p[i + 1]) << 8) | p[i + 2]);
  }
  return held.data;
}

// Runs before a widget maps, so a window is realized and not yet shown: the window manager reads
// the icon with the rest. Menus and tooltips are windows too, but not ones that carry an icon.
gboolean give_window_its_icon(GSignalInvocationHint*, guint, const GValue* params, gpointer) {
  static const GQuark given = g_quark_from_static_string("tavrin-icon-given");
  GObject* object = G_OBJECT(g_value_get_object(&params[0]));
  if (!GTK_IS_WINDOW(object) ||
      gtk_window_get_window_type(GTK_WINDOW(object)) != GTK_WINDOW_TOPLEVEL)
    return TRUE;
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(object));
  if (window == nullptr || !GDK_IS_X11_WINDOW(window) || g_object_get_qdata(object, given))
    return TRUE;
  const auto& data = x11_icon_data();
  gdk_property_change(window, gdk_atom_intern_static_string("_NET_WM_ICON"),
                      gdk_atom_intern_static_string("CARDINAL"), 32, GDK_PROP_MODE_REPLACE,
                      reinterpret_cast<const guchar*>(data.data()), static_cast<int>(data.size()));
  g_object_set_qdata(object, given, GINT_TO_POINTER(1));
  return TRUE;
}

void set_default_icons(const AppConfig& config) {
  const auto icons = window_icons(config);
  if (icons.empty()) return;
  if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
    x11_icons() = {icons, {}};
    g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, &give_window_its_icon,
                               nullptr, nullptr);
    return;
  }
  std::vector<GObjectPtr<GdkPixbuf>> pixbufs;
  for (const IconPixels& icon : icons)
    pixbufs.push_back(adopt(gdk_pixbuf_new_from_data(
        reinterpret_cast<const guchar*>(icon.rgba.data()), GDK_COLORSPACE_RGB, TRUE, 8,
        static_cast<int>(icon.width), static_cast<int>(icon.height),
        static_cast<int>(icon.width * 4), nullptr, nullptr)));
  GList* list = nullptr;
  for (auto it = pixbufs.rbegin(); it != pixbufs.rend(); ++it)
    if (*it) list = g_list_prepend(list, it->get());
  if (list != nullptr) gtk_window_set_default_icon_list(list);
  g_list_free(list);
}

// The answer to a restart request; a request dropped with the loop counts as refused.
class Decision {
 public:
  std::future<bool> future() { return promise_.get_future(); }
  void set(bool accepted) {
    promise_.set_value(accepted);
    set_ = true;
  }
  ~Decision() {
    if (!set_) promise_.set_value(false);
  }

 private:
  std::promise<bool> promise_;
  bool set_ = false;
};

}  // namespace

GtkApp::GtkApp(AppConfig config, Registrations registrations, std::shared_ptr<StateRegistry> states,
               std::vector<std::string> args)
    : config_(std::move(config)),
      registrations_(std::move(registrations)),
      states_(std::move(states)),
      args_(std::move(args)),
      main_(std::make_shared<MainQueue>(g_main_context_default())) {
  // The program handles its own command line, also one forwarded by a second launch.
  auto flags = G_APPLICATION_HANDLES_COMMAND_LINE;
  if (!registrations_.single_instance)
    flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
  // WM_CLASS names the program as its desktop entry does, by the application id, so that a
  // desktop matches the windows to the entry and its icon.
  if (g_strcmp0(g_get_prgname(), config_.identifier.c_str()) != 0)
    g_set_prgname(config_.identifier.c_str());
  app_ = adopt(gtk_application_new(config_.identifier.c_str(), flags));
  g_signal_connect(app_.get(), "startup", G_CALLBACK(&on_startup), this);
  g_signal_connect(app_.get(), "command-line", G_CALLBACK(&on_command_line), this);
  g_signal_connect(app_.get(), "activate", G_CALLBACK(&on_activate), this);
  g_signal_connect(app_.get(), "shutdown", G_CALLBACK(&on_shutdown), this);
  if (registrations_.window_state_filter) {
    window_states_ = std::make_shared<WindowStateStore>(registrations_.window_state_folder /
                                                        std::string(kWindowStateFile));
  }
}

GtkApp::~GtkApp() {
  for (const guint source : signal_sources_) g_source_remove(source);
  main_->close();
  destroy_windows();
  web_.reset();
  tasks_.shutdown(std::chrono::seconds(10));
  g_signal_handlers_disconnect_by_data(app_.get(), this);
}

void GtkApp::emit(RunEvent& event) {
  if (on_run_event_) on_run_event_(*this, event);
}

void GtkApp::on_startup(GApplication* gapp, gpointer self) {
  auto& app = *static_cast<GtkApp*>(self);
  app.started_ = true;
  app.state_ = LoopState::Running;
  // The process ends only when an exit request is let through, not with its last window.
  g_application_hold(gapp);
  // GTK took the locale from the environment; numbers stay in the C form everywhere.
  std::setlocale(LC_NUMERIC, "C");
  // GTK's start-up has set the class from the program name, capitalized; the app id it is.
  gdk_set_program_class(app.config_.identifier.c_str());
  set_default_icons(app.config_);
  // kill, a logout or a closed terminal end the program the normal way, so that the exit event
  // stops what it started (the hub's children) rather than leaving them behind.
  for (const int sig : {SIGTERM, SIGINT, SIGHUP})
    app.signal_sources_.push_back(g_unix_signal_add(sig, &on_end_signal, &app));
  install_gtk_services(app, app.registrations_.services,
                       {app.app_.get(), app.registrations_.on_menu_event,
                        [&app] { app.request_exit(std::nullopt, false); }});
  if (app.registrations_.setup) {
    const auto done = app.registrations_.setup(app);
    if (!done) {
      std::fprintf(stderr, "Failed to setup app: %s\n", done.error().c_str());
      std::abort();
    }
  }
}

int GtkApp::on_command_line(GApplication*, GApplicationCommandLine* line, gpointer self) {
  auto& app = *static_cast<GtkApp*>(self);
  // This launch's own command line is the program's to read; only a second launch's counts.
  if (!g_application_command_line_get_is_remote(line)) return 0;
  int argc = 0;
  const GStrvPtr argv(g_application_command_line_get_arguments(line, &argc));
  std::vector<std::string> args(argv.get(), argv.get() + argc);
  const char* cwd = g_application_command_line_get_cwd(line);
  if (app.registrations_.on_second_launch) {
    app.tasks_.spawn([&app, args = std::move(args), dir = std::string(cwd ? cwd : "")]() mutable {
      app.registrations_.on_second_launch(app, std::move(args), std::move(dir));
    });
  }
  return 0;
}

gboolean GtkApp::on_end_signal(gpointer self) {
  auto& app = *static_cast<GtkApp*>(self);
  // With a code, so that no handler refuses it.
  app.request_exit(0, false);
  return G_SOURCE_CONTINUE;
}

// Still registered here: the name is released for the next process while it can be.
void GtkApp::on_shutdown(GApplication*, gpointer self) {
  auto& app = *static_cast<GtkApp*>(self);
  if (app.restart_) app.release_bus_name();
}

void GtkApp::on_activate(GApplication*, gpointer self) {
  auto& app = *static_cast<GtkApp*>(self);
  if (app.state_ != LoopState::Running) return;
  auto event = RunEvent::reopen();
  app.emit(event);
}

LoopEnd GtkApp::run_loop(RunEventFn on_run_event) {
  if (state_ != LoopState::Built) {
    std::fputs("the event loop runs only once\n", stderr);
    std::abort();
  }
  on_run_event_ = std::move(on_run_event);
  std::vector<char*> argv;
  for (const auto& a : args_) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const int status =
      g_application_run(G_APPLICATION(app_.get()), static_cast<int>(args_.size()), argv.data());
  main_->close();
  if (!started_) {
    state_ = LoopState::Ended;
    return LoopEnd{status, false, true};
  }
  state_ = LoopState::Ended;
  destroy_windows();
  auto event = RunEvent::exit();
  emit(event);
  return LoopEnd{exit_code_, restart_, false};
}

void GtkApp::run_to_end(RunEventFn on_run_event) {
  owns_process_ = true;
  const LoopEnd end = run_loop(std::move(on_run_event));
  const bool idle = tasks_.shutdown(kTaskGrace);
  if (end.restart) exec_program(args_);
  end_process(end.code, idle);
}

bool GtkApp::request_exit(std::optional<int> code, bool restart) {
  if (state_ != LoopState::Running) return false;
  auto event = RunEvent::exit_requested(code);
  emit(event);
  if (event.exit_prevented() || state_ != LoopState::Running) return false;
  state_ = LoopState::Exiting;
  exit_code_ = code.value_or(0);
  restart_ = restart;
  destroy_windows();
  g_application_quit(G_APPLICATION(app_.get()));
  return true;
}

Result<void, std::string> GtkApp::run_on_main(std::function<void()> fn) {
  return main_->run(std::move(fn));
}

bool GtkApp::post_to_main(std::function<void()> fn) { return main_->post(std::move(fn)); }

void GtkApp::exit(int code) {
  if (!main_->post([this, code] { request_exit(code, false); })) late_exit(code);
}

void GtkApp::restart() {
  if (is_main_thread()) {
    if (!main_->post([this] { request_exit(kRestartExitCode, true); })) late_restart();
    return;
  }
  auto decision = std::make_shared<Decision>();
  auto accepted = decision->future();
  if (!main_->post([this, decision] { decision->set(request_exit(kRestartExitCode, true)); })) {
    late_restart();
    return;
  }
  if (!accepted.get()) return;
  // The main thread ends this process and starts the new one.
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// The program that owns its process cleans up and ends it at once; a loop run on its own (a
// test's) is not the process's to end, so the call is only told of.
void GtkApp::late_exit(int code) {
  if (owns_process_) end_now(code);
  if (on_late_call_) on_late_call_("exit");
}

void GtkApp::late_restart() {
  if (owns_process_) restart_now();
  if (on_late_call_) on_late_call_("restart");
}

void GtkApp::end_now(int code) {
  tasks_.shutdown(kTaskGrace);
  end_process(code, false);
}

void GtkApp::restart_now() {
  tasks_.shutdown(kTaskGrace);
  release_bus_name();
  exec_program(args_);
}

// The next process must find the single-instance name free, not owned by this one.
void GtkApp::release_bus_name() {
  if (!registrations_.single_instance || released_name_) return;
  // An application that is not registered (any more) has no name of its own to give up.
  if (!g_application_get_is_registered(G_APPLICATION(app_.get()))) return;
  released_name_ = true;
  GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app_.get()));
  if (bus == nullptr) return;
  const GVariantPtr reply(g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
      g_variant_new("(s)", config_.identifier.c_str()), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr));
}

Result<std::shared_ptr<Window>, std::string> GtkApp::build_window(WindowSpec params) {
  Result<std::shared_ptr<Window>, std::string> built = unexpected("the event loop has ended");
  const auto ran = main_->run([&] { built = build_window_here(std::move(params)); });
  if (!ran) return unexpected(ran.error());
  return built;
}

Result<void, std::string> GtkApp::check_new_window(const WindowSpec& params) {
  if (state_ != LoopState::Running) return unexpected("the event loop is not running");
  if (!valid_label(params.label)) {
    return unexpected("the window label \"" + params.label +
                      "\" may hold only letters, digits, -, /, : and _");
  }
  if (window(params.label))
    return unexpected("a window labelled " + params.label + " exists already");
  return Ok{};
}

Result<std::shared_ptr<Window>, std::string> GtkApp::build_window_here(WindowSpec params) {
  if (const auto ok = check_new_window(params); !ok) return unexpected(ok.error());
  WebKitWebView* view = params.keeps_no_data ? WebContext::new_private_view(params.user_agent)
                                             : web().new_view(nullptr, params.user_agent);
  auto built = add_window(std::move(params), view, WebWindow::Opening::Given);
  built->present();
  return std::shared_ptr<Window>(built);
}

WebKitWebView* GtkApp::build_window_for_page(WebWindow& opener, WindowSpec params) {
  if (!check_new_window(params) || opener.web_view() == nullptr) return nullptr;
  WebKitWebView* view = web().new_view(opener.web_view(), params.user_agent);
  const auto built = add_window(std::move(params), view, WebWindow::Opening::ForPage);
  built->opened_from(opener);
  return built->web_view();
}

std::shared_ptr<WebWindow> GtkApp::add_window(WindowSpec params, WebKitWebView* view,
                                              WebWindow::Opening opening) {
  const std::string label = params.label;
  auto built =
      WebWindow::create(app_.get(), std::move(params), main_, view, window_hooks(), opening);
  if (window_states_ && registrations_.window_state_filter(label)) {
    built->track_state(
        std::make_unique<WindowStateTracker>(window_states_, label, built->gtk_window()));
  }
  const std::lock_guard lock(windows_mutex_);
  windows_.push_back(built);
  return built;
}

WebWindow::Hooks GtkApp::window_hooks() {
  WebWindow::Hooks hooks;
  hooks.destroyed = [this](WebWindow& w) { window_destroyed(w); };
  hooks.committed = [this](WebWindow& w) { web().bridge().page_committed(w.shared_from_this()); };
  hooks.open_for_page = [this](WebWindow& opener, WindowSpec params) {
    return build_window_for_page(opener, std::move(params));
  };
  hooks.print = [this](WebWindow& w, WebKitPrintOperation* operation) {
    printer_.print(operation, w.gtk_window());
  };
  return hooks;
}

WebContext& GtkApp::web() {
  if (!web_) {
    InvokeSettings invoke{this, registrations_.invoke_handler, config_.command_allowed, main_};
    web_ = std::make_unique<WebContext>(config_, std::move(invoke),
                                        [this](WebKitDownload* d) { download_started(d); });
  }
  return *web_;
}

void GtkApp::download_started(WebKitDownload* download) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  std::shared_ptr<WebWindow> owner;
  {
    const std::lock_guard lock(windows_mutex_);
    for (const auto& w : windows_)
      if (view != nullptr && w->web_view() == view) owner = w;
  }
  // A download that no window's page started has nobody to decide on it.
  if (!owner) {
    webkit_download_cancel(download);
    return;
  }
  follow_download(download, std::move(owner));
}

void GtkApp::window_destroyed(WebWindow& window) {
  if (web_) web_->bridge().window_closed(window);
  bool none_left = false;
  {
    const std::lock_guard lock(windows_mutex_);
    std::erase_if(windows_, [&](const auto& w) { return w.get() == &window; });
    none_left = windows_.empty();
  }
  if (!none_left || state_ != LoopState::Running) return;
  // The last window has closed: ask, as the user's close would, whether to end.
  main_->post([this] {
    if (window_labels().empty()) request_exit(std::nullopt, false);
  });
}

void GtkApp::destroy_windows() {
  std::vector<std::shared_ptr<WebWindow>> open;
  {
    const std::lock_guard lock(windows_mutex_);
    open = windows_;
  }
  for (const auto& w : open) w->destroy();
  const std::lock_guard lock(windows_mutex_);
  windows_.clear();
}

std::shared_ptr<Window> GtkApp::window(std::string_view label) {
  const std::lock_guard lock(windows_mutex_);
  for (const auto& w : windows_) {
    if (w->label() == label) return w;
  }
  return nullptr;
}

std::vector<std::string> GtkApp::window_labels() {
  const std::lock_guard lock(windows_mutex_);
  std::vector<std::string> labels;
  for (const auto& w : windows_) labels.push_back(w->label());
  return labels;
}

Result<void, std::string> GtkApp::set_activation_policy(ActivationPolicy policy) {
  policy_ = policy;
  return Ok{};
}

}  // namespace tavrin::platform
