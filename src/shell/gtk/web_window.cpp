#include "shell/gtk/web_window.h"

#include <cmath>
#include <optional>
#include <utility>

#include "shell/gtk/app_scheme_gtk.h"
#include "shell/gtk/download_links.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/navigation_gtk.h"
#include "shell/gtk/top_frame_links.h"
#include "shell/gtk/window_fit.h"
#include "shell/gtk/window_menu_bar.h"

namespace tavrin::platform {
namespace {

int pixels(double points) { return static_cast<int>(std::lround(points)); }

template <class Size>
PixelSize size_of(const Size& size) {
  return {pixels(size.width), pixels(size.height)};
}

// WebKit hands on the network layer's own errors (GIO, the resolver, TLS, libsoup) under their
// own domains, so a failure is the network's unless it is one of WebKit's own kinds.
LoadFailure::Cause cause_of(const GError* error) {
  if (error == nullptr) return LoadFailure::Cause::Other;
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
      error->domain == WEBKIT_POLICY_ERROR)
    return LoadFailure::Cause::Stopped;
  if (error->domain == WEBKIT_NETWORK_ERROR)
    return error->code == WEBKIT_NETWORK_ERROR_FAILED ||
                   error->code == WEBKIT_NETWORK_ERROR_TRANSPORT
               ? LoadFailure::Cause::Network
               : LoadFailure::Cause::Other;
  if (error->domain == WEBKIT_PLUGIN_ERROR || error->domain == WEBKIT_DOWNLOAD_ERROR ||
      error->domain == WEBKIT_JAVASCRIPT_ERROR)
    return LoadFailure::Cause::Other;
  return LoadFailure::Cause::Network;
}

}  // namespace

WebWindow::WebWindow(Key, WindowSpec params, std::shared_ptr<MainQueue> main, Hooks hooks)
    : spec_(std::move(params)), main_(std::move(main)), hooks_(std::move(hooks)) {}

std::shared_ptr<WebWindow> WebWindow::create(GtkApplication* app, WindowSpec params,
                                             std::shared_ptr<MainQueue> main, WebKitWebView* view,
                                             Hooks hooks, Opening opening) {
  auto self =
      std::make_shared<WebWindow>(Key{}, std::move(params), std::move(main), std::move(hooks));
  const WindowSpec& s = self->spec_;

  self->window_ = GTK_WINDOW(gtk_application_window_new(app));
  // The window's own bar builds a submenu only when it first opens.
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(self->window_), FALSE);
  gtk_window_set_title(self->window_, s.title.c_str());
  std::optional<GdkPoint> at;
  if (s.position) {
    at = GdkPoint{pixels(s.position->x), pixels(s.position->y)};
    gtk_window_move(self->window_, at->x, at->y);
  } else if (s.centered) {
    gtk_window_set_position(self->window_, GTK_WIN_POS_CENTER);
  }

  self->view_ = view;
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(column), window_menu_bar(app), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), GTK_WIDGET(self->view_), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(self->window_), column);
  gtk_widget_show(GTK_WIDGET(self->view_));
  gtk_widget_show(column);
  self->connect_view(opening);
  if (s.opened_by_person) self->pressed_.carry(s.url);
  // The load goes first: the page's process starts while the window is realized and sized.
  if (opening == Opening::Given && !s.url.empty())
    webkit_web_view_load_uri(self->view_, s.url.c_str());
  // A window for a page is sized when the page says what it asked for. Until then it stays
  // unrealized: WebKit then hands the asked size over instead of resizing the window itself.
  if (opening == Opening::Given) self->fit_to_view(s.inner_size, at);
  return self;
}

void WebWindow::connect_view(Opening opening) {
  g_signal_connect(window_, "destroy", G_CALLBACK(&on_destroy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&on_load_changed), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(&on_load_failed), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&on_decide_policy), this);
  if (spec_.on_page_title)
    g_signal_connect(view_, "notify::title", G_CALLBACK(&on_title_changed), this);
  if (spec_.on_new_window) g_signal_connect(view_, "create", G_CALLBACK(&on_create), this);
  if (opening == Opening::ForPage)
    g_signal_connect(view_, "ready-to-show", G_CALLBACK(&on_ready_to_show), this);
  g_signal_connect(view_, "print", G_CALLBACK(&on_print), this);
  g_signal_connect(view_, "resource-load-started", G_CALLBACK(&on_resource_load_started), this);
  // Before WebKit's own handlers: a press that the page then answers is already known.
  g_signal_connect(view_, "button-press-event", G_CALLBACK(&on_press), this);
  g_signal_connect(view_, "key-press-event", G_CALLBACK(&on_press), this);
  g_signal_connect(view_, "touch-event", G_CALLBACK(&on_press), this);
}

WebWindow::~WebWindow() {
  // Only the app drops a window that is still open, when it is torn down on the main thread;
  // nobody hears of this window any more.
  if (window_ == nullptr) return;
  if (tracker_) tracker_->detach();
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(window_, this);
  gtk_widget_destroy(GTK_WIDGET(window_));
}

void WebWindow::track_state(std::unique_ptr<WindowStateTracker> tracker) {
  tracker_ = std::move(tracker);
  tracker_->restore();
}

void WebWindow::present() {
  if (window_ != nullptr && spec_.visible) gtk_widget_show(GTK_WIDGET(window_));
}

void WebWindow::destroy() {
  if (window_ != nullptr) gtk_widget_destroy(GTK_WIDGET(window_));
}

bool WebWindow::take_download(DownloadEvent& event) {
  if (!spec_.on_download) return false;
  const auto keep = shared_from_this();
  return spec_.on_download(*this, event);
}

void WebWindow::opened_from(const WebWindow& opener) {
  if (opener.window_ == nullptr) return;
  GdkRectangle frame{};
  gtk_window_get_size(opener.window_, &frame.width, &frame.height);
  opener_frame_ = frame;
}

void WebWindow::note_press_place() {
  if (press_landed_in_frame() == std::optional<bool>(true)) pressed_.landed_in_frame();
}

DownloadEvent::Initiator WebWindow::download_initiator(std::string_view url) {
  return pressed_.take(url) ? DownloadEvent::Initiator::Person : DownloadEvent::Initiator::Page;
}

namespace {

// A press's request followed through its load.
struct FollowedLoad {
  std::weak_ptr<WebWindow> window;
  PressedDownloads::LoadId id = 0;
};

PressedDownloads* pressed_of(gpointer data) {
  const auto window = static_cast<FollowedLoad*>(data)->window.lock();
  return window ? &window->pressed_downloads() : nullptr;
}

void on_load_sent(WebKitWebResource*, WebKitURIRequest* request, WebKitURIResponse* redirected,
                  gpointer data) {
  PressedDownloads* pressed = pressed_of(data);
  const char* uri = webkit_uri_request_get_uri(request);
  if (pressed != nullptr && redirected != nullptr && uri != nullptr)
    pressed->load_redirected(static_cast<FollowedLoad*>(data)->id, uri);
}

void on_load_ended(WebKitWebResource*, gpointer data) {
  if (PressedDownloads* pressed = pressed_of(data))
    pressed->load_ended(static_cast<FollowedLoad*>(data)->id);
}

void on_load_failed_with(WebKitWebResource* resource, GError*, gpointer data) {
  on_load_ended(resource, data);
}

}  // namespace

void WebWindow::on_resource_load_started(WebKitWebView*, WebKitWebResource* resource,
                                         WebKitURIRequest* request, gpointer self) {
  auto& w = *static_cast<WebWindow*>(self);
  const char* uri = webkit_uri_request_get_uri(request);
  if (uri == nullptr) return;
  const auto id = w.pressed_.load_started(uri);
  if (!id) return;
  // The resource owns what follows it; the window may go first.
  auto owned = std::make_unique<FollowedLoad>(FollowedLoad{w.weak_from_this(), *id});
  FollowedLoad* followed = owned.get();
  g_object_set_data_full(
      G_OBJECT(resource), "tavrin-pressed-load", owned.release(),
      [](gpointer p) { std::unique_ptr<FollowedLoad>(static_cast<FollowedLoad*>(p)); });
  g_signal_connect(resource, "sent-request", G_CALLBACK(&on_load_sent), followed);
  g_signal_connect(resource, "failed", G_CALLBACK(&on_load_failed_with), followed);
  g_signal_connect(resource, "finished", G_CALLBACK(&on_load_ended), followed);
}

gboolean WebWindow::on_press(GtkWidget*, GdkEvent* event, gpointer self) {
  auto& w = *static_cast<WebWindow*>(self);
  using Press = PressedDownloads::Press;
  // Where it lands, the page script says next.
  const auto pressed = [&](Press kind) {
    w.pressed_.pressed(kind);
    press_started();
  };
  switch (event->type) {
    case GDK_BUTTON_PRESS:
      // The first and middle buttons follow a link; the third only opens the menu.
      if (event->button.button == 1 || event->button.button == 2) pressed(Press::Activates);
      break;
    case GDK_TOUCH_BEGIN:
      pressed(Press::Activates);
      break;
    case GDK_KEY_PRESS: {
      // Only the keys that activate a focused link or button. In a text field space is typed,
      // and Return may send the field's form: it asks for what that starts, nothing later.
      const guint key = event->key.keyval;
      const bool space = key == GDK_KEY_space || key == GDK_KEY_KP_Space;
      const bool enter =
          key == GDK_KEY_Return || key == GDK_KEY_KP_Enter || key == GDK_KEY_ISO_Enter;
      if (!space && !enter) break;
      WebKitEditorState* editor = webkit_web_view_get_editor_state(WEBKIT_WEB_VIEW(w.view_));
      const bool in_text = editor != nullptr && webkit_editor_state_is_paste_available(editor);
      if (!in_text) {
        pressed(Press::Activates);
      } else if (enter) {
        pressed(Press::Submits);
      }
      break;
    }
    default:
      break;
  }
  return FALSE;
}

void WebWindow::on_destroy(GtkWidget*, gpointer self) {
  auto& w = *static_cast<WebWindow*>(self);
  // Keeps this object alive until the handler is done, whoever drops the last reference.
  const auto keep = w.shared_from_this();
  if (w.tracker_) w.tracker_->detach();
  g_signal_handlers_disconnect_by_data(w.view_, &w);
  g_signal_handlers_disconnect_by_data(w.window_, &w);
  w.window_ = nullptr;
  w.view_ = nullptr;
  const WindowEvent event{WindowEvent::Kind::Destroyed};
  for (const auto& fn : w.event_handlers_) fn(event);
  if (w.hooks_.destroyed) w.hooks_.destroyed(w);
}

void WebWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto& w = *static_cast<WebWindow*>(self);
  const auto keep = w.shared_from_this();
  // The error page loads as a page of its own, right after the failure: it is no page that
  // loaded either.
  if (event == WEBKIT_LOAD_STARTED) {
    w.error_page_shows_ = w.error_page_next_;
    if (w.error_page_next_) {
      w.error_page_next_ = false;
    } else {
      w.failed_uri_.reset();
    }
  }
  if (event == WEBKIT_LOAD_COMMITTED) {
    w.pressed_.page_changed();
    page_committed_in(view);
    const char* committed = webkit_web_view_get_uri(view);
    w.committed_uri_ = committed != nullptr ? committed : "";
  }
  if (event == WEBKIT_LOAD_COMMITTED && w.hooks_.committed) w.hooks_.committed(w);
  if (!w.spec_.on_page_load || event == WEBKIT_LOAD_REDIRECTED) return;
  const char* uri = webkit_web_view_get_uri(view);
  const PageLoad::Stage stage = event == WEBKIT_LOAD_STARTED     ? PageLoad::Stage::Started
                                : event == WEBKIT_LOAD_COMMITTED ? PageLoad::Stage::Committed
                                                                 : PageLoad::Stage::Finished;
  PageLoad load{stage, uri != nullptr ? uri : ""};
  // WebKit reports a failed load as finished too, once its error page is up.
  load.failed = event == WEBKIT_LOAD_FINISHED && w.failed_uri_.has_value();
  w.spec_.on_page_load(w, load);
}

gboolean WebWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri,
                                   GError* error, gpointer self) {
  auto& w = *static_cast<WebWindow*>(self);
  w.failed_uri_ = failing_uri != nullptr ? failing_uri : "";
  LoadFailedAnswer instead;
  if (w.spec_.on_load_failed)
    instead = w.spec_.on_load_failed(w, {*w.failed_uri_, cause_of(error), w.committed_uri_});
  if (instead.kind == LoadFailedAnswer::Kind::ErrorPage) {
    // WebKit shows no error page for these: what was there stays.
    w.error_page_next_ =
        !g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) &&
        !g_error_matches(error, WEBKIT_POLICY_ERROR,
                         WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) &&
        !g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD);
    return FALSE;  // WebKit's own error page shows
  }
  w.error_page_next_ = false;
  if (instead.kind == LoadFailedAnswer::Kind::KeepShowing) return TRUE;
  // WebKit is still ending the failed load, which would cancel a load started now.
  struct Next {
    std::weak_ptr<WebWindow> window;
    std::string address;
  };
  auto next = std::make_unique<Next>(Next{w.weak_from_this(), std::move(instead.address)});
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        const auto& n = *static_cast<Next*>(data);
        if (const auto window = n.window.lock(); window && window->view_ != nullptr)
          webkit_web_view_load_uri(window->view_, n.address.c_str());
        return G_SOURCE_REMOVE;
      },
      next.release(), [](gpointer data) { delete static_cast<Next*>(data); });
  return TRUE;
}

void WebWindow::on_title_changed(GObject* view, GParamSpec*, gpointer self) {
  auto& w = *static_cast<WebWindow*>(self);
  const auto keep = w.shared_from_this();
  const char* title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(view));
  w.spec_.on_page_title(w, title != nullptr ? title : "");
}

gboolean WebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self) {
  auto& w = *static_cast<WebWindow*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    new_window_asked();
    // A used request comes back through `create`, where the new-window handler answers it.
    if (w.spec_.on_new_window) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Responses keep WebKit's own answer, which makes an attachment a download: a press's
  // request ends with any other answer, and only the main frame's page is the page's own.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    const char* uri =
        webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    WebKitURIResponse* answer = webkit_response_policy_decision_get_response(response);
    SoupMessageHeaders* headers =
        answer != nullptr ? webkit_uri_response_get_http_headers(answer) : nullptr;
    const char* disposition =
        headers != nullptr ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
    if (uri != nullptr)
      w.pressed_.answered(uri, disposition != nullptr && is_attachment(disposition),
                          webkit_response_policy_decision_is_main_frame_main_resource(response));
    return FALSE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || !w.spec_.on_navigation) return FALSE;
  const auto keep = w.shared_from_this();
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  NavigationRequest request = navigation_request(action);
  // The page scripts' word of the click that started it, used up by this navigation alone.
  const std::optional<LinkClick> link = take_link_click_for(request);
  request.asks_download = link && link->download && is_in_page_data_link(request);
  request.pressed_in_top_frame = take_top_frame_press(request);
  // Any request takes the press it asks for, also one the guard refuses or sends elsewhere.
  const PressedDownloads::Request asked{request.url, request.is_user_gesture, request.is_redirect,
                                        is_form_submission(action), link};
  w.note_press_place();
  request.carries_press = w.pressed_.take_press(asked);
  NavigationVerdict verdict = w.spec_.on_navigation(w, request);
  if (verdict == NavigationVerdict::Download && !w.spec_.on_download)
    verdict = NavigationVerdict::Ignore;
  // Before WebKit goes on: it may start the download before this returns.
  if (verdict != NavigationVerdict::Ignore) w.pressed_.goes_on(asked, request.carries_press);
  switch (verdict) {
    case NavigationVerdict::Use:
      webkit_policy_decision_use(decision);
      break;
    case NavigationVerdict::Download:
      webkit_policy_decision_download(decision);
      break;
    case NavigationVerdict::Ignore:
      webkit_policy_decision_ignore(decision);
      break;
  }
  return TRUE;
}

GtkWidget* WebWindow::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
  auto& w = *static_cast<WebWindow*>(self);
  new_window_asked();
  if (!w.hooks_.open_for_page) return nullptr;
  const auto keep = w.shared_from_this();
  NewWindowRequest request = new_window_request(action);
  // A person's target=_blank link in a frame is told like any other of theirs there.
  std::optional<LinkClick> link;
  if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED)
    link = take_link_click(request.url);
  if (link && link->download) link.reset();
  w.note_press_place();
  request.carries_press = w.pressed_.take_press(
      {request.url, request.is_user_gesture, false, is_form_submission(action), link});
  auto params = w.spec_.on_new_window(w, request);
  if (!params) return nullptr;
  // WebKit loads the request into the new window: that is its first request.
  params->url = request.url;
  WebKitWebView* view = w.hooks_.open_for_page(w, std::move(*params));
  return view != nullptr ? GTK_WIDGET(view) : nullptr;
}

void WebWindow::on_ready_to_show(WebKitWebView* view, gpointer self) {
  auto& w = *static_cast<WebWindow*>(self);
  GdkRectangle asked{};
  webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &asked);
  // WebKit gives 0, 0 for a request that names no place.
  std::optional<GdkPoint> at;
  if (asked.x != 0 || asked.y != 0) {
    at = GdkPoint{asked.x, asked.y};
    gtk_window_move(w.window_, asked.x, asked.y);
  }
  // The page asked for the size of its view, as in a browser. A side it did not ask for comes
  // as the opener's window size, which a page asking for exactly that size cannot be told from.
  Size inner = w.spec_.inner_size;
  const GdkRectangle unasked = w.opener_frame_.value_or(GdkRectangle{});
  if (asked.width > 0 && asked.width != unasked.width) inner.width = asked.width;
  if (asked.height > 0 && asked.height != unasked.height) inner.height = asked.height;
  w.fit_to_view(inner, at);
  w.present();
}

// A page's window.print(): the shell's printer answers it, not WebKit's own dialog.
gboolean WebWindow::on_print(WebKitWebView*, WebKitPrintOperation* operation, gpointer self) {
  auto& w = *static_cast<WebWindow*>(self);
  if (!w.hooks_.print) return TRUE;
  const auto keep = w.shared_from_this();
  w.hooks_.print(w, operation);
  return TRUE;
}

void WebWindow::fit_to_view(Size inner, std::optional<GdkPoint> at) {
  const auto& min = spec_.min_inner_size;
  fit_window_to_view(window_, GTK_WIDGET(view_), size_of(inner),
                     min ? std::optional(size_of(*min)) : std::nullopt, at);
}

template <class F>
auto WebWindow::on_main(F&& fn) -> decltype(fn()) {
  using R = decltype(fn());
  std::optional<R> out;
  const auto ran = main_->run([&] {
    if (window_ == nullptr) {
      out.emplace(unexpected("the window " + spec_.label + " is closed"));
    } else {
      out.emplace(fn());
    }
  });
  if (!ran) return unexpected(ran.error());
  return std::move(*out);
}

Result<void, std::string> WebWindow::show() {
  return on_main([&]() -> Result<void, std::string> {
    gtk_widget_show(GTK_WIDGET(window_));
    return Ok{};
  });
}

Result<void, std::string> WebWindow::set_focus() {
  return on_main([&]() -> Result<void, std::string> {
    gtk_window_present(window_);
    return Ok{};
  });
}

Result<void, std::string> WebWindow::unminimize() {
  return on_main([&]() -> Result<void, std::string> {
    gtk_window_deiconify(window_);
    return Ok{};
  });
}

Result<void, std::string> WebWindow::close() {
  return on_main([&]() -> Result<void, std::string> {
    // A window that was never shown has no one to ask: it goes at once.
    if (gtk_widget_get_realized(GTK_WIDGET(window_))) {
      gtk_window_close(window_);
    } else {
      gtk_widget_destroy(GTK_WIDGET(window_));
    }
    return Ok{};
  });
}

Result<bool, std::string> WebWindow::is_focused() {
  return on_main([&]() -> Result<bool, std::string> { return gtk_window_is_active(window_) != 0; });
}

Result<std::string, std::string> WebWindow::title() {
  return on_main([&]() -> Result<std::string, std::string> {
    const char* t = gtk_window_get_title(window_);
    return std::string(t != nullptr ? t : "");
  });
}

Result<void, std::string> WebWindow::set_title(std::string_view title) {
  return on_main([&]() -> Result<void, std::string> {
    gtk_window_set_title(window_, std::string(title).c_str());
    return Ok{};
  });
}

Result<std::string, std::string> WebWindow::url() {
  return on_main([&]() -> Result<std::string, std::string> {
    const char* uri = webkit_web_view_get_uri(view_);
    return std::string(uri != nullptr ? uri : "");
  });
}

Result<void, std::string> WebWindow::navigate(std::string_view url) {
  return on_main([&]() -> Result<void, std::string> {
    webkit_web_view_load_uri(view_, std::string(url).c_str());
    return Ok{};
  });
}

Result<void, std::string> WebWindow::reload() {
  return on_main([&]() -> Result<void, std::string> {
    // On the error page, the address that failed is asked for again; a failed load that left
    // the page before in place (no error page) is not what shows.
    if (error_page_shows_ && failed_uri_ && !failed_uri_->empty()) {
      const std::string again = *failed_uri_;
      webkit_web_view_load_uri(view_, again.c_str());
    } else {
      webkit_web_view_reload(view_);
    }
    return Ok{};
  });
}

Result<void, std::string> WebWindow::eval_js(std::string_view script) {
  return on_main([&]() -> Result<void, std::string> {
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
    return Ok{};
  });
}

Result<void, std::string> WebWindow::set_zoom(double factor) {
  if (!std::isfinite(factor) || factor <= 0) return unexpected("the zoom must be above 0");
  return on_main([&]() -> Result<void, std::string> {
    webkit_web_view_set_zoom_level(view_, factor);
    return Ok{};
  });
}

Result<void, std::string> WebWindow::print() {
  return on_main([&]() -> Result<void, std::string> {
    if (!hooks_.print) return unexpected(std::string("this window does not print"));
    const auto operation = adopt(webkit_print_operation_new(view_));
    hooks_.print(*this, operation.get());
    return Ok{};
  });
}

Result<void, std::string> WebWindow::on_window_event(std::function<void(const WindowEvent&)> fn) {
  return on_main([&]() -> Result<void, std::string> {
    event_handlers_.push_back(std::move(fn));
    return Ok{};
  });
}

}  // namespace tavrin::platform
