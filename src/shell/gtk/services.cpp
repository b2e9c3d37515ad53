#include "shell/gtk/services.h"

#include <memory>
#include <utility>

#include "shell/gtk/desktop.h"
#include "shell/gtk/dialogs.h"
#include "shell/gtk/menu_bar.h"
#include "shell/gtk/tray_gtk.h"

namespace tavrin::shell {

void install_gtk_services(App& app, GtkServiceHooks hooks) {
  if (!app.try_state<TrayFactory>())
    app.manage<TrayFactory>(std::make_shared<GtkTrayFactory>(app, hooks.on_menu_event));
  if (!app.try_state<MenuBar>()) {
    app.manage<MenuBar>(std::make_shared<AppMenuBar>(
        app, hooks.application, std::move(hooks.on_menu_event), std::move(hooks.quit)));
  }
  if (!app.try_state<Dialogs>())
    app.manage<Dialogs>(std::make_shared<GtkDialogs>(app, hooks.application));
  if (!app.try_state<Desktop>()) app.manage<Desktop>(std::make_shared<GioDesktop>());
}

}  // namespace tavrin::shell
