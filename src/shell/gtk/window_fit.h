// Window sizes are the web view's: the menu bar comes on top of them, and no window opens
// larger than the work area of the monitor it opens on.
#pragma once

#include <gtk/gtk.h>

#include <optional>

namespace tavrin::platform {

struct PixelSize {
  int width = 0;
  int height = 0;
};

// The work area of the monitor at `at` when given, else of the monitor under the pointer (where
// GTK centres a new window), else of the primary or first one; none without a monitor.
std::optional<GdkRectangle> work_area(GtkWindow* window, std::optional<GdkPoint> at);

// Main thread, before the window is first shown: gives `view` (the window's child) `inner` and
// at least `min`, both cut down to what fits the work area once the window's own parts are
// added. The window is realized here: GTK adds the menu bar only then.
void fit_window_to_view(GtkWindow* window, GtkWidget* view, PixelSize inner,
                        std::optional<PixelSize> min, std::optional<GdkPoint> at);

// `size` (a whole window's) cut down to the work area.
PixelSize within_work_area(GtkWindow* window, PixelSize size, std::optional<GdkPoint> at);

}  // namespace tavrin::platform
