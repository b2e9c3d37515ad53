/*
 * Returns the X11 window id behind a GTK window, or 0 when it has none.
 */
#include "x11_window.h"

#include <gdk/gdkx.h>

namespace tavrin::test {

unsigned long x11_window_of(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk != nullptr && GDK_IS_X11_WINDOW(gdk) ? gdk_x11_window_get_xid(gdk) : 0;
}

}  // namespace tavrin::test
