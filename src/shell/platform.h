// The window shell as the program's logic receives it: application builders and the platform's
// components, so that start-up never names a platform class.
#pragma once

#include <memory>
#include <string_view>

#include "shell/app_builder.h"
#include "shell/home_folders.h"
#include "shell/keychain.h"
#include "shell/login_item.h"
#include "shell/port_owners.h"
#include "shell/process.h"
#include "shell/sign_in_service.h"
#include "shell/updater.h"

namespace tavrin::platform {

class Platform {
 public:
  virtual ~Platform() = default;
  virtual std::unique_ptr<AppBuilder> app_builder() = 0;
  // The user's home folder: start-up reads the stored settings with it before the app exists.
  virtual std::shared_ptr<HomeFolders> home_folders() = 0;
  // The user's keychain.
  virtual std::shared_ptr<Keychain> keychain() = 0;
  // Child processes.
  virtual std::shared_ptr<Spawner> spawner() = 0;
  // Who holds a listening port.
  virtual std::shared_ptr<PortOwners> port_owners() = 0;
  // "Open at Login" for the program named by `identifier`, started with no arguments.
  virtual std::shared_ptr<LoginItem> login_item(std::string_view identifier,
                                                std::string_view product_name) = 0;
  // Starting the program's `label` service at sign-in; `name` is what the system shows for it,
  // with the icon of the program named by `identifier`.
  virtual std::shared_ptr<SignInService> sign_in_service(std::string_view label,
                                                         std::string_view name,
                                                         std::string_view identifier) = 0;
  // The updater for the release manifest at `endpoint`, signed with `pubkey` (Base64 of the
  // minisign public key file). Settings that make no updater give one whose calls fail.
  // An update must be an install of `identifier`.
  virtual std::shared_ptr<Updater> updater(std::string_view endpoint, std::string_view pubkey,
                                           std::string_view identifier,
                                           std::string_view running_version) = 0;
};

}  // namespace tavrin::platform
