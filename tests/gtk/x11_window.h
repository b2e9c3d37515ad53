// The X window of a GTK window, kept apart: Xlib's macros (None, Bool, ...) clash with the
// names of gtest and the shell.
#pragma once

#include <gtk/gtk.h>

namespace tavrin::test {

// 0 while the window has no X window.
unsigned long x11_window_of(GtkWindow* window);

}  // namespace tavrin::test
