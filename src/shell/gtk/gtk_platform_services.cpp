// The Linux components that start-up registers: XDG autostart, the signed updater, the
// Secret Service keychain, fork/exec children, the port owners of /proc and the home folder.
#include "shell/gtk/gtk_platform.h"
#include "shell/linux/autostart.h"
#include "shell/linux/home_folders_linux.h"
#include "shell/linux/keychain_secret.h"
#include "shell/linux/linux_spawner.h"
#include "shell/linux/port_owners.h"
#include "shell/linux/updater.h"

namespace tavrin::platform {

std::shared_ptr<LoginItem> GtkPlatform::login_item(std::string_view identifier,
                                                   std::string_view product_name) {
  return std::make_shared<XdgLoginItem>(std::string(identifier), std::string(product_name));
}

// The hub starts at sign-in through an autostart entry.
std::shared_ptr<SignInService> GtkPlatform::sign_in_service(std::string_view label,
                                                            std::string_view name,
                                                            std::string_view identifier) {
  return std::make_shared<XdgSignInService>(std::string(label), std::string(name),
                                            std::string(identifier));
}

std::shared_ptr<Updater> GtkPlatform::updater(std::string_view endpoint, std::string_view pubkey,
                                              std::string_view identifier,
                                              std::string_view running_version) {
  return make_updater(
      UpdaterSettings{std::string(endpoint), std::string(pubkey), std::string(identifier)},
      running_version);
}

std::shared_ptr<Keychain> GtkPlatform::keychain() {
  return std::make_shared<SecretServiceKeychain>();
}

std::shared_ptr<HomeFolders> GtkPlatform::home_folders() {
  return std::make_shared<LinuxHomeFolders>();
}

std::shared_ptr<Spawner> GtkPlatform::spawner() { return std::make_shared<LinuxSpawner>(); }

std::shared_ptr<PortOwners> GtkPlatform::port_owners() {
  return std::make_shared<LinuxPortOwners>();
}

}  // namespace tavrin::platform
