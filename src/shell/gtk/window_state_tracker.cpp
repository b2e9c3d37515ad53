#include "shell/gtk/window_state_tracker.h"

#include <optional>
#include <utility>

#include "shell/gtk/window_fit.h"

namespace tavrin::platform {
namespace {

// Moves and resizes come in bursts; write once the burst is over.
constexpr guint kSaveDelayMs = 300;

constexpr GdkWindowState kNotNormal = static_cast<GdkWindowState>(
    GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_ICONIFIED);

}  // namespace

WindowStateTracker::WindowStateTracker(std::shared_ptr<WindowStateStore> store, std::string label,
                                       GtkWindow* window)
    : store_(std::move(store)), label_(std::move(label)), window_(window) {
  gtk_window_get_default_size(window_, &geometry_.width, &geometry_.height);
  g_signal_connect(window_, "configure-event", G_CALLBACK(&on_configure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(&on_window_state), this);
}

WindowStateTracker::~WindowStateTracker() { detach(); }

bool WindowStateTracker::on_a_monitor(const WindowGeometry& g) const {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  const GdkRectangle rect{*g.x, *g.y, g.width, g.height};
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkRectangle area;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
    if (gdk_rectangle_intersect(&rect, &area, nullptr)) return true;
  }
  return false;
}

void WindowStateTracker::restore() {
  const auto saved = store_->get(label_);
  if (!saved) return;
  geometry_ = *saved;
  const bool placed = saved->x && saved->y && on_a_monitor(*saved);
  // A size kept from a larger screen is cut down to this one's work area.
  const auto at = placed ? std::optional(GdkPoint{*saved->x, *saved->y}) : std::nullopt;
  const PixelSize size = within_work_area(window_, {saved->width, saved->height}, at);
  gtk_window_set_default_size(window_, size.width, size.height);
  // The window is realized already: only a resize still wins over the size it was built with.
  gtk_window_resize(window_, size.width, size.height);
  // A place on a monitor that is no longer there would hide the window.
  if (placed) {
    gtk_window_set_position(window_, GTK_WIN_POS_NONE);
    gtk_window_move(window_, *saved->x, *saved->y);
  } else {
    geometry_.x.reset();
    geometry_.y.reset();
  }
  if (saved->maximized) gtk_window_maximize(window_);
  if (saved->fullscreen) gtk_window_fullscreen(window_);
}

gboolean WindowStateTracker::on_configure(GtkWidget*, GdkEventConfigure*, gpointer self) {
  auto& t = *static_cast<WindowStateTracker*>(self);
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(t.window_));
  // The normal geometry is what comes back when the window is no longer maximized.
  if (gdk != nullptr && (gdk_window_get_state(gdk) & kNotNormal) == 0) {
    WindowGeometry g = t.geometry_;
    gtk_window_get_size(t.window_, &g.width, &g.height);
    int x = 0;
    int y = 0;
    gtk_window_get_position(t.window_, &x, &y);
    g.x = x;
    g.y = y;
    if (!(g == t.geometry_)) {
      t.geometry_ = g;
      t.changed();
    }
  }
  return FALSE;
}

gboolean WindowStateTracker::on_window_state(GtkWidget*, GdkEventWindowState* event,
                                             gpointer self) {
  auto& t = *static_cast<WindowStateTracker*>(self);
  const bool maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  const bool fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  if (maximized != t.geometry_.maximized || fullscreen != t.geometry_.fullscreen) {
    t.geometry_.maximized = maximized;
    t.geometry_.fullscreen = fullscreen;
    t.changed();
  }
  return FALSE;
}

void WindowStateTracker::changed() {
  dirty_ = true;
  if (save_timer_ == 0) save_timer_ = g_timeout_add(kSaveDelayMs, &on_save_timer, this);
}

gboolean WindowStateTracker::on_save_timer(gpointer self) {
  auto& t = *static_cast<WindowStateTracker*>(self);
  t.save_timer_ = 0;
  t.flush();
  return G_SOURCE_REMOVE;
}

// A failed write keeps the old file; the next change tries again.
void WindowStateTracker::flush() {
  if (!dirty_) return;
  store_->put(label_, geometry_);
  dirty_ = !store_->save().has_value();
}

void WindowStateTracker::detach() {
  if (window_ == nullptr) return;
  if (save_timer_ != 0) g_source_remove(save_timer_);
  save_timer_ = 0;
  flush();
  g_signal_handlers_disconnect_by_data(window_, this);
  window_ = nullptr;
}

}  // namespace tavrin::platform
