// The GTK shell's own services: the menu bar, the message dialogs, the folder picker, the
// desktop and the tray icons; and the home folder where start-up has not set one.
#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "shell/app.h"
#include "shell/app_builder.h"
#include "shell/services.h"

namespace tavrin::platform {

struct GtkServiceHooks {
  GtkApplication* application = nullptr;
  // The program's handler of its own menu items; may be empty.
  MenuEventFn on_menu_event;
  // Main thread: the platform's quit, an exit request without a code.
  std::function<void()> quit;
};

// Main thread, once the application has started and before the setup step runs: fills the
// members of `services` that are still empty (a test's fake is kept).
void install_gtk_services(App& app, Services& services, GtkServiceHooks hooks);

}  // namespace tavrin::platform
