// A window's menu bar on the application's menu-bar model. GTK's application window builds
// every item of every submenu for each window it opens; this bar makes its titles only and
// builds a submenu from the model the first time it opens. The items are the application's
// actions, so a submenu shows their label, state and shortcut as they are when it is built,
// and their keys work through the application whether it was ever built or not.
#pragma once

#include <gtk/gtk.h>

namespace tavrin::platform {

// Main thread. A new bar for a window of `application`, with no application-window bar of its
// own; it follows the application's model when that is replaced, and hides while the desktop
// shows the menu bar itself, as the application window's own bar would.
GtkWidget* window_menu_bar(GtkApplication* application);

}  // namespace tavrin::platform
