// A toplevel GTK window holding one WebKit web view.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/gtk/main_queue.h"
#include "shell/gtk/window_state_tracker.h"
#include "shell/window.h"

namespace tavrin::shell {

class WebWindow final : public Window, public std::enable_shared_from_this<WebWindow> {
  struct Key {};  // only create() makes windows

 public:
  using DestroyedFn = std::function<void(WebWindow&)>;

  // Main thread. The window is built hidden; `present` shows it as the spec says.
  static std::shared_ptr<WebWindow> create(GtkApplication* app, WindowSpec spec,
                                           std::shared_ptr<MainQueue> main,
                                           DestroyedFn on_destroyed);
  WebWindow(Key, WindowSpec spec, std::shared_ptr<MainQueue> main, DestroyedFn on_destroyed);
  WebWindow(const WebWindow&) = delete;
  WebWindow& operator=(const WebWindow&) = delete;
  ~WebWindow() override;

  // Main thread; null once destroyed.
  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return view_; }
  void track_state(std::unique_ptr<WindowStateTracker> tracker);
  void present();
  // Main thread: destroys the window now.
  void destroy();

  const std::string& label() const override { return spec_.label; }
  Result<void, std::string> show() override;
  Result<void, std::string> set_focus() override;
  Result<void, std::string> unminimize() override;
  Result<void, std::string> close() override;
  Result<bool, std::string> is_focused() override;
  Result<std::string, std::string> title() override;
  Result<void, std::string> set_title(std::string_view title) override;
  Result<std::string, std::string> url() override;
  Result<void, std::string> navigate(std::string_view url) override;
  Result<void, std::string> reload() override;
  Result<void, std::string> eval_js(std::string_view script) override;
  Result<void, std::string> set_zoom(double factor) override;
  Result<void, std::string> print() override;
  Result<void, std::string> on_window_event(std::function<void(const WindowEvent&)> fn) override;

 private:
  // Runs `fn` (which returns a Result) on the main thread against a live window.
  template <class F>
  auto on_main(F&& fn) -> decltype(fn());

  static void on_destroy(GtkWidget* widget, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static void on_title_changed(GObject* view, GParamSpec* pspec, gpointer self);

  WindowSpec spec_;
  std::shared_ptr<MainQueue> main_;
  DestroyedFn on_destroyed_;
  GtkWindow* window_ = nullptr;    // owned by GTK's toplevel list until destroyed
  WebKitWebView* view_ = nullptr;  // owned by window_
  std::unique_ptr<WindowStateTracker> tracker_;
  std::vector<std::function<void(const WindowEvent&)>> event_handlers_;
};

}  // namespace tavrin::shell
