// The GTK window shell as a Platform: GtkApplication-based apps and the Linux components.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "shell/platform.h"

namespace tavrin::platform {

class GtkPlatform final : public Platform {
 public:
  // `args`: the process's arguments, program path first; a restart starts it with them again.
  explicit GtkPlatform(std::vector<std::string> args) : args_(std::move(args)) {}
  std::unique_ptr<AppBuilder> app_builder() override;
  std::shared_ptr<HomeFolders> home_folders() override;
  std::shared_ptr<Keychain> keychain() override;
  std::shared_ptr<Spawner> spawner() override;
  std::shared_ptr<PortOwners> port_owners() override;
  std::shared_ptr<LoginItem> login_item(std::string_view identifier,
                                        std::string_view product_name) override;
  std::shared_ptr<SignInService> sign_in_service(std::string_view label, std::string_view name,
                                                 std::string_view identifier) override;
  std::shared_ptr<Updater> updater(std::string_view endpoint, std::string_view pubkey,
                                   std::string_view identifier,
                                   std::string_view running_version) override;

 private:
  std::vector<std::string> args_;
};

}  // namespace tavrin::platform
