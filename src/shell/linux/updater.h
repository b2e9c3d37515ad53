// The updater component on Linux: finds a newer release in the release manifest, downloads its
// archive, checks the archive's minisign signature and installs it in place of the running
// program's tree. Restarting is the caller's.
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
#include "shell/updater.h"
#include "util/result.h"

namespace tavrin::shell {

// The build's updater settings.
struct UpdaterSettings {
  std::string endpoint;    // https address of the release manifest
  std::string pubkey;      // Base64 of the two-line minisign public key file (152 characters)
  std::string identifier;  // the running program's bundle identifier, which an update must name
};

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

// The build's updater for the shell: a MinisignUpdater, or, when the settings do not make one,
// an updater whose every call answers with that error.
std::shared_ptr<Updater> make_updater(const UpdaterSettings& settings,
                                      std::string_view running_version);

}  // namespace tavrin::shell
