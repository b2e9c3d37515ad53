/*
 * Sizes a toplevel window so that its web view gets a requested inner size without the window
 * outgrowing the work area of its monitor. `monitor_for` picks the monitor and `work_area` reads
 * its usable rectangle. `fit_window_to_view` realizes the window, measures what the window adds
 * around the view, then cuts the view's size and minimum to the room that is left. It sets the
 * result as the view's size request and the window's default size.
 */
#include "shell/gtk/window_fit.h"

#include <algorithm>

namespace tavrin::platform {
namespace {

GdkMonitor* monitor_for(GdkDisplay* display, std::optional<GdkPoint> at) {
  if (!at) {
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer != nullptr) {
      GdkPoint p{};
      gdk_device_get_position(pointer, nullptr, &p.x, &p.y);
      at = p;
    }
  }
  // With no point given and no pointer, `at` stays empty and the primary monitor is tried first.
  GdkMonitor* monitor = at ? gdk_display_get_monitor_at_point(display, at->x, at->y) : nullptr;
  if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0)
    monitor = gdk_display_get_monitor(display, 0);
  return monitor;
}

// What the window puts around its child, measured with the child asking for `child`.
PixelSize chrome_around(GtkWindow* window, GtkWidget* child, PixelSize asked) {
  // This request stays on the child; `fit_window_to_view` replaces it afterwards with the final
  // minimum.
  gtk_widget_set_size_request(child, asked.width, asked.height);
  int width = 0;
  int height = 0;
  gtk_widget_get_preferred_width(GTK_WIDGET(window), &width, nullptr);
  gtk_widget_get_preferred_height(GTK_WIDGET(window), &height, nullptr);
  return {std::max(0, width - asked.width), std::max(0, height - asked.height)};
}

}  // namespace

std::optional<GdkRectangle> work_area(GtkWindow* window, std::optional<GdkPoint> at) {
  GdkMonitor* monitor = monitor_for(gtk_widget_get_display(GTK_WIDGET(window)), at);
  if (monitor == nullptr) return std::nullopt;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  // An empty work area counts as none, so callers keep the size they asked for.
  if (area.width <= 0 || area.height <= 0) return std::nullopt;
  return area;
}

PixelSize within_work_area(GtkWindow* window, PixelSize size, std::optional<GdkPoint> at) {
  const auto area = work_area(window, at);
  if (!area) return size;
  return {std::min(size.width, area->width), std::min(size.height, area->height)};
}

void fit_window_to_view(GtkWindow* window, GtkWidget* view, PixelSize inner,
                        std::optional<PixelSize> min, std::optional<GdkPoint> at) {
  gtk_widget_realize(GTK_WIDGET(window));
  if (min) inner = {std::max(inner.width, min->width), std::max(inner.height, min->height)};
  const PixelSize chrome = chrome_around(window, view, inner);
  // What the work area leaves for the view; the minimum gives way too.
  PixelSize room = inner;
  // With inner 1200x900, chrome 0x30 and a 1280x800 area, room is 1280x770. The view gets 1200x770
  // and the window's default size is 1200x800.
  if (const auto area = work_area(window, at))
    room = {std::max(1, area->width - chrome.width), std::max(1, area->height - chrome.height)};
  const auto cut = [&room](PixelSize s) {
    return PixelSize{std::max(1, std::min(s.width, room.width)),
                     std::max(1, std::min(s.height, room.height))};
  };
  inner = cut(inner);
  const PixelSize least = min ? cut(*min) : PixelSize{-1, -1};  // -1: GTK's "no request"
  gtk_widget_set_size_request(view, least.width, least.height);
  gtk_window_set_default_size(window, inner.width + chrome.width, inner.height + chrome.height);
}

}  // namespace tavrin::platform
