// A toplevel GTK window holding one WebKit web view. The view's navigations, new-window
// requests, downloads, loads and title changes go to the handlers of the window's WindowSpec.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/gtk/main_queue.h"
#include "shell/gtk/pressed_downloads.h"
#include "shell/gtk/window_state_tracker.h"
#include "shell/window.h"

namespace tavrin::platform {

class WebWindow final : public Window, public std::enable_shared_from_this<WebWindow> {
  struct Key {};  // only create() makes windows

 public:
  // What the app does for its windows; called on the main thread.
  struct Hooks {
    std::function<void(WebWindow&)> destroyed;
    // A document has committed in the main frame.
    std::function<void(WebWindow&)> committed;
    // Builds the window that a page of `opener` asked for, on a web view related to the
    // opener's; that view, or null.
    std::function<WebKitWebView*(WebWindow& opener, WindowSpec params)> open_for_page;
    // Prints the window's page, for the print command and for the page's own request.
    std::function<void(WebWindow&, WebKitPrintOperation*)> print;
  };
  enum class Opening {
    Given,    // loads the WindowSpec's address; `present` shows the window
    ForPage,  // WebKit loads the page's request; shown, sized and placed as the page asked
              // when WebKit says the new page is ready
  };

  // Main thread. `view` (new, not yet in a widget tree) becomes the window's. The window is
  // built hidden.
  static std::shared_ptr<WebWindow> create(GtkApplication* app, WindowSpec params,
                                           std::shared_ptr<MainQueue> main, WebKitWebView* view,
                                           Hooks hooks, Opening opening);
  WebWindow(Key, WindowSpec params, std::shared_ptr<MainQueue> main, Hooks hooks);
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
  // Main thread: the WindowSpec's download handler decides; false (cancel) without one.
  bool take_download(DownloadEvent& event);
  // Main thread, for a window that `opener`'s page asks for, before WebKit says it is ready.
  void opened_from(const WebWindow& opener);
  // Main thread, as a download of `url` from this window's page starts: who asked for it.
  DownloadEvent::Initiator download_initiator(std::string_view url);
  // Main thread: what the window's presses let through.
  PressedDownloads& pressed_downloads() { return pressed_; }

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
  void connect_view(Opening opening);
  // Main thread, before the window is shown: `inner` and the minimum for the view.
  void fit_to_view(Size inner, std::optional<GdkPoint> at);
  // Before a request takes a press: whether the page script saw it land in a frame.
  void note_press_place();

  static void on_destroy(GtkWidget* widget, gpointer self);
  static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* failing_uri,
                                 GError* error, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static void on_title_changed(GObject* view, GParamSpec* pspec, gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
  static void on_ready_to_show(WebKitWebView* view, gpointer self);
  static gboolean on_print(WebKitWebView* view, WebKitPrintOperation* operation, gpointer self);
  static gboolean on_press(GtkWidget* view, GdkEvent* event, gpointer self);
  static void on_resource_load_started(WebKitWebView* view, WebKitWebResource* resource,
                                       WebKitURIRequest* request, gpointer self);

  WindowSpec spec_;
  std::shared_ptr<MainQueue> main_;
  Hooks hooks_;
  GtkWindow* window_ = nullptr;    // owned by GTK's toplevel list until destroyed
  WebKitWebView* view_ = nullptr;  // owned by window_
  std::unique_ptr<WindowStateTracker> tracker_;
  // The address of the load under way when it failed: WebKit shows its error page, which a
  // reload of its own would show again without asking the network.
  std::optional<std::string> failed_uri_;
  bool error_page_next_ = false;   // the next load to start is WebKit's error page
  bool error_page_shows_ = false;  // the last load to start was WebKit's error page
  std::vector<std::function<void(const WindowEvent&)>> event_handlers_;
  PressedDownloads pressed_;
  // The opener's window size when the page asked for this one: WebKit reports it for each
  // side of the size that the page did not ask.
  std::optional<GdkRectangle> opener_frame_;
  std::string committed_uri_;  // the address of the page that committed last
};

}  // namespace tavrin::platform
