// The updater component's own work, done in the update helper (tavrin-update), never in the
// program: finds a newer release in the release manifest, downloads its archive, checks the
// archive's minisign signature and installs it in place of the program's tree. Restarting is
// the caller's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/linux/minisign.h"
#include "shell/linux/updater_install.h"
#include "shell/linux/updater_settings.h"
#include "shell/updater.h"
#include "util/result.h"

namespace tavrin::platform {

struct UpdaterOptions {
  // Where an update is installed; unset means the running program's own tree, found when
  // installing.
  std::optional<InstallTarget> install_target;
  // Test binaries only: one more trusted CA certificate file (PEM). The program sets no option.
  std::optional<std::filesystem::path> extra_ca_file;
};

class MinisignUpdater final : public Updater {
 public:
  // Fails when the endpoint is not an https address, the key is not a minisign public key or
  // the running version is not SemVer.
  [[nodiscard]] static Result<MinisignUpdater, std::string> create(const UpdaterSettings& settings,
                                                                   std::string_view running_version,
                                                                   UpdaterOptions options = {});

  // check(running version).
  Result<std::optional<Release>, std::string> check() override;

  // A release only when the manifest's version is greater than `current_version` in SemVer
  // precedence; an equal or older one is no release. A manifest that cannot be fetched or read,
  // or a current version that is not SemVer, is an error.
  [[nodiscard]] Result<std::optional<Release>, std::string> check(
      std::string_view current_version) const;

  Result<void, std::string> download_and_install(const Release& release) override;

  // The release's archive, only once its signature has been verified against the key.
  [[nodiscard]] Result<std::vector<std::uint8_t>, std::string> download(
      const Release& release) const;

  // Verifies `archive` against the release's signature again, then installs it.
  [[nodiscard]] Result<void, std::string> install(const Release& release,
                                                  std::span<const std::uint8_t> archive) const;

 private:
  MinisignUpdater(std::string endpoint, minisign::PublicKey key, std::string identifier,
                  std::string running_version, UpdaterOptions options)
      : endpoint_(std::move(endpoint)),
        key_(key),
        identifier_(std::move(identifier)),
        running_version_(std::move(running_version)),
        options_(std::move(options)) {}

  std::string endpoint_;
  minisign::PublicKey key_;
  std::string identifier_;
  std::string running_version_;
  UpdaterOptions options_;
};

}  // namespace tavrin::platform
