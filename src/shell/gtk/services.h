// The GTK shell's platform services as managed state of the app: the menu bar, the message
// dialogs and the desktop.
#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "shell/app.h"
#include "shell/app_builder.h"

namespace tavrin::shell {

struct GtkServiceHooks {
  GtkApplication* application = nullptr;
  // The program's handler of its own menu items; may be empty.
  MenuEventFn on_menu_event;
  // Main thread: the platform's quit, an exit request without a code.
  std::function<void()> quit;
};

// Main thread, once the application has started and before the setup step runs. A service
// whose type is managed already (a test's fake, say) is kept.
void install_gtk_services(App& app, GtkServiceHooks hooks);

}  // namespace tavrin::shell
