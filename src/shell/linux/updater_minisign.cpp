/*
 * Implements the updater with HTTPS and minisign signatures: create checks the settings once,
 * check fetches the release manifest and offers its release only when it is newer, download
 * fetches the archive and verifies it against key_, and install verifies again before
 * install_archive swaps the tree. download_and_install runs the last two in order, and no path
 * reaches install_archive without a signature check.
 */
#include "shell/linux/updater_minisign.h"

#include "shell/linux/release_manifest.h"
#include "shell/linux/updater_http.h"
#include "util/semver.h"

namespace tavrin::platform {

Result<MinisignUpdater, std::string> MinisignUpdater::create(const UpdaterSettings& settings,
                                                             std::string_view running_version,
                                                             UpdaterOptions options) {
  if (auto ok = updater_http::check_https_url(settings.endpoint); !ok)
    return unexpected("updater endpoint: " + ok.error());
  auto key = minisign::parse_public_key_setting(settings.pubkey);
  if (!key) return unexpected("updater public key: " + key.error());
  if (auto v = Version::parse(running_version); !v)
    return unexpected("running version: " + v.error());
  // An empty identifier is refused here because install_archive compares it with the program named
  // in the archive.
  if (settings.identifier.empty()) return unexpected("no identifier for the running program");
  return MinisignUpdater(settings.endpoint, *key, settings.identifier, std::string(running_version),
                         std::move(options));
}

Result<std::optional<Release>, std::string> MinisignUpdater::check() {
  return check(running_version_);
}

Result<std::optional<Release>, std::string> MinisignUpdater::check(
    std::string_view current_version) const {
  const auto running = Version::parse(current_version);
  if (!running) return unexpected("running version: " + running.error());
  const auto body =
      updater_http::https_get(endpoint_, updater_http::kManifestLimits, options_.extra_ca_file);
  if (!body) return unexpected(body.error());
  auto manifest = parse_release_manifest(
      {reinterpret_cast<const char*>(body->data()), body->size()}, current_platform_key());
  if (!manifest) return unexpected(manifest.error());
  // SemVer precedence decides. With running 1.9.0, a manifest at 1.10.0 gives a release, while one
  // at 1.9.0 or 1.8.2 gives an empty optional, which is not an error.
  if (!(manifest->version > *running)) return std::optional<Release>();
  return std::optional<Release>(Release{manifest->version.to_string(), std::string(current_version),
                                        std::move(manifest->notes), std::move(manifest->pub_date),
                                        std::move(manifest->url), std::move(manifest->signature)});
}

Result<std::vector<std::uint8_t>, std::string> MinisignUpdater::download(
    const Release& release) const {
  auto archive =
      updater_http::https_get(release.url, updater_http::kArchiveLimits, options_.extra_ca_file);
  if (!archive) return unexpected(archive.error());
  if (auto ok = minisign::verify(key_, *archive, release.signature); !ok)
    return unexpected("update archive " + release.url + ": " + ok.error());
  return archive;
}

Result<void, std::string> MinisignUpdater::install(const Release& release,
                                                   std::span<const std::uint8_t> archive) const {
  // install is public and may get bytes that did not pass through download, so it verifies them
  // itself; on failure install_archive is never reached.
  if (auto ok = minisign::verify(key_, archive, release.signature); !ok)
    return unexpected("update archive " + release.url + ": " + ok.error());
  InstallTarget target;
  // The running program's tree is looked up only here, so check and download need no install tree.
  if (options_.install_target) {
    target = *options_.install_target;
  } else {
    auto own = InstallTarget::of_running_program();
    if (!own) return unexpected(own.error());
    target = std::move(*own);
  }
  // The version this updater was created with, not release.current_version, is the one the archive
  // must be newer than.
  return install_archive(archive, target, {identifier_, release.version, running_version_});
}

Result<void, std::string> MinisignUpdater::download_and_install(const Release& release) {
  auto archive = download(release);
  if (!archive) return unexpected(archive.error());
  return install(release, *archive);
}

}  // namespace tavrin::platform
