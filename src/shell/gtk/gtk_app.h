// The application on GtkApplication: the event loop on the main thread, run events, single
// instance with command-line forwarding, windows by label, exit and restart.
#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/app_builder.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/main_queue.h"
#include "shell/gtk/page_printer.h"
#include "shell/gtk/web_context.h"
#include "shell/gtk/web_window.h"
#include "shell/pool_task_runtime.h"
#include "shell/services.h"
#include "shell/window_state_file.h"

namespace tavrin::platform {

// What the builder collected.
struct Registrations {
  bool single_instance = false;
  SecondLaunchFn on_second_launch;
  WindowFilter window_state_filter;  // empty: no window-state component
  std::filesystem::path window_state_folder;
  InvokeHandler invoke_handler;
  SetupFn setup;
  MenuEventFn on_menu_event;
  Services services;  // the GTK ones are added at start-up where left empty
};

// How the event loop ended.
struct LoopEnd {
  int code = 0;
  bool restart = false;
  bool remote = false;  // this launch handed its arguments to the first instance
};

class GtkApp final : public App, public RunnableApp {
 public:
  // Main thread; the configuration has been checked by the builder.
  GtkApp(AppConfig config, Registrations registrations, std::shared_ptr<StateRegistry> states,
         std::vector<std::string> args);
  GtkApp(const GtkApp&) = delete;
  GtkApp& operator=(const GtkApp&) = delete;
  ~GtkApp() override;

  App& app() override { return *this; }
  // Runs the loop until it ends and delivers the exit event, without ending the process.
  LoopEnd run_loop(RunEventFn on_run_event);

  StateRegistry& states() override { return *states_; }
  const Services& services() const override { return registrations_.services; }
  bool is_main_thread() const override { return main_->is_main_thread(); }
  Result<void, std::string> run_on_main(std::function<void()> fn) override;
  bool post_to_main(std::function<void()> fn) override;
  TaskRuntime& tasks() override { return tasks_; }
  void exit(int code) override;
  void restart() override;
  Result<std::shared_ptr<Window>, std::string> build_window(WindowSpec params) override;
  std::shared_ptr<Window> window(std::string_view label) override;
  std::vector<std::string> window_labels() override;
  std::optional<Icon> default_window_icon() const override { return config_.window_icon; }
  Result<void, std::string> set_activation_policy(ActivationPolicy policy) override;
  ActivationPolicy activation_policy() const override { return policy_; }

  GtkApplication* gtk_application() const { return app_.get(); }
  // Told of an exit or restart asked for after the loop has ended when the loop runs without
  // owning the process (run_loop alone, as tests run it): then the call changes nothing. Set
  // before the loop runs.
  void on_late_call(std::function<void(const char* call)> report) {
    on_late_call_ = std::move(report);
  }
  // Main thread: the web context that every window's web view shares, made on first use.
  WebKitWebContext* web_context() { return web().context(); }
  // Main thread: every later print is written as a PDF into `folder`, with no dialog.
  void print_into(std::filesystem::path folder) { printer_.print_into(std::move(folder)); }

 protected:
  void run_to_end(RunEventFn on_run_event) override;

 private:
  enum class LoopState { Built, Running, Exiting, Ended };

  static void on_startup(GApplication* app, gpointer self);
  static int on_command_line(GApplication* app, GApplicationCommandLine* line, gpointer self);
  static void on_activate(GApplication* app, gpointer self);
  static void on_shutdown(GApplication* app, gpointer self);
  static gboolean on_end_signal(gpointer self);

  void emit(RunEvent& event);
  // Main thread: delivers an exit request; true when it was let through.
  bool request_exit(std::optional<int> code, bool restart);
  Result<std::shared_ptr<Window>, std::string> build_window_here(WindowSpec params);
  Result<void, std::string> check_new_window(const WindowSpec& params);
  // Inside WebKit's `create`: the window for a page's request, on a view related to the
  // opener's; its view, or null when it cannot be built.
  WebKitWebView* build_window_for_page(WebWindow& opener, WindowSpec params);
  std::shared_ptr<WebWindow> add_window(WindowSpec params, WebKitWebView* view,
                                        WebWindow::Opening opening);
  WebWindow::Hooks window_hooks();
  WebContext& web();
  void download_started(WebKitDownload* download);
  void window_destroyed(WebWindow& window);
  void destroy_windows();
  void release_bus_name();
  // An exit or restart that no loop can take any more.
  void late_exit(int code);
  void late_restart();
  [[noreturn]] void end_now(int code);
  [[noreturn]] void restart_now();

  const AppConfig config_;
  Registrations registrations_;
  const std::shared_ptr<StateRegistry> states_;
  const std::vector<std::string> args_;
  const std::shared_ptr<MainQueue> main_;
  PoolTaskRuntime tasks_;
  GObjectPtr<GtkApplication> app_;
  std::shared_ptr<WindowStateStore> window_states_;
  RunEventFn on_run_event_;
  std::function<void(const char*)> on_late_call_;
  std::unique_ptr<WebContext> web_;  // main thread
  PagePrinter printer_;              // main thread

  std::atomic<LoopState> state_{LoopState::Built};
  std::atomic<ActivationPolicy> policy_{ActivationPolicy::Regular};
  bool started_ = false;                   // main thread
  std::atomic<bool> owns_process_{false};  // run_to_end ends the process
  int exit_code_ = 0;                      // main thread
  bool restart_ = false;                   // main thread
  bool released_name_ = false;
  std::vector<guint> signal_sources_;  // main thread

  std::mutex windows_mutex_;
  std::vector<std::shared_ptr<WebWindow>> windows_;  // oldest first
};

}  // namespace tavrin::platform
