// The platform services the program's logic uses, handed over as one typed set: the platform
// fills it before the setup step, start-up checks it once, and every feature reaches a service
// by its member here. The program's own state stays in the app's state registry.
#pragma once

#include <memory>

#include "shell/desktop.h"
#include "shell/dialog.h"
#include "shell/folder_picker.h"
#include "shell/home_folders.h"
#include "shell/keychain.h"
#include "shell/login_item.h"
#include "shell/menu.h"
#include "shell/port_owners.h"
#include "shell/process.h"
#include "shell/sign_in_service.h"
#include "shell/tray.h"
#include "shell/updater.h"

namespace tavrin::platform {

struct Services {
  std::shared_ptr<HomeFolders> home;
  std::shared_ptr<MenuBar> menu_bar;
  std::shared_ptr<Dialogs> dialogs;
  std::shared_ptr<FolderPicker> folder_picker;
  std::shared_ptr<Desktop> desktop;
  std::shared_ptr<TrayFactory> trays;
  std::shared_ptr<LoginItem> login_item;
  std::shared_ptr<Updater> updater;
  std::shared_ptr<Spawner> spawner;
  std::shared_ptr<Keychain> keychain;
  std::shared_ptr<PortOwners> port_owners;
  // Optional: without a sign-in service the hub registers at sign-in by writing its launch
  // agent's file itself.
  std::shared_ptr<SignInService> sign_in;
};

}  // namespace tavrin::platform
