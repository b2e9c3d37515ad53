/*
 * Fills each empty member of the services with its GTK or Linux implementation and keeps any
 * member already set.
 */
#include "shell/gtk/services.h"

#include <memory>
#include <utility>

#include "shell/gtk/desktop.h"
#include "shell/gtk/dialogs.h"
#include "shell/gtk/folder_picker_gtk.h"
#include "shell/gtk/menu_bar.h"
#include "shell/gtk/tray_gtk.h"
#include "shell/linux/home_folders_linux.h"
#include "shell/linux/linux_spawner.h"

namespace tavrin::platform {

void install_gtk_services(App& app, Services& services, GtkServiceHooks hooks) {
  if (!services.home) services.home = std::make_shared<LinuxHomeFolders>();
  // The trays get a copy of the menu handler because the menu bar, made next, takes it by move;
  // swapping the two steps would hand the trays an empty handler.
  if (!services.trays) services.trays = std::make_shared<GtkTrayFactory>(app, hooks.on_menu_event);
  if (!services.menu_bar) {
    services.menu_bar = std::make_shared<AppMenuBar>(
        app, hooks.application, std::move(hooks.on_menu_event), std::move(hooks.quit));
  }
  if (!services.dialogs) services.dialogs = std::make_shared<GtkDialogs>(app, hooks.application);
  if (!services.folder_picker)
    services.folder_picker = std::make_shared<GtkFolderPicker>(app, hooks.application);
  // Uses the spawner already in services when there is one, else a new Linux spawner that services
  // itself does not keep.
  if (!services.desktop) {
    services.desktop = std::make_shared<GioDesktop>(
        services.spawner ? services.spawner : std::make_shared<LinuxSpawner>());
  }
}

}  // namespace tavrin::platform
