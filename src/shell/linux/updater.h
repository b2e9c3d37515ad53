// The updater that the program registers. Each check and each install runs the update helper
// of the program's own tree (shell/linux/updater_helper.h) and reads its answer, so the
// program itself never loads the network, signature or archive libraries. A helper that is
// missing, ends without a proper answer or outlasts its time is an updater error.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/linux/updater_protocol.h"
#include "shell/linux/updater_settings.h"
#include "shell/updater.h"
#include "util/result.h"
#include "util/semver.h"

namespace tavrin::platform {

// Test binaries only; the program sets none.
struct HelperOptions {
  std::optional<std::filesystem::path> helper;  // in place of the program's own
  std::optional<InstallTarget> install_target;  // unset: the running program's tree
  std::optional<std::filesystem::path> extra_ca_file;
  std::optional<std::chrono::milliseconds> time_limit;  // for every call, in place of the usual
};

class HelperUpdater final : public Updater {
 public:
  // Fails when the settings or the running version cannot make an updater; the helper checks
  // the settings again, in full.
  [[nodiscard]] static Result<HelperUpdater, std::string> create(const UpdaterSettings& settings,
                                                                 std::string_view running_version,
                                                                 HelperOptions options = {});

  Result<std::optional<Release>, std::string> check() override;
  Result<void, std::string> download_and_install(const Release& release) override;

 private:
  HelperUpdater(UpdaterSettings settings, Version running, std::string running_text,
                HelperOptions options)
      : settings_(std::move(settings)),
        running_(std::move(running)),
        running_text_(std::move(running_text)),
        options_(std::move(options)) {}

  updater_protocol::Request request_of(updater_protocol::Request::Kind kind) const;
  [[nodiscard]] Result<updater_protocol::Answer, std::string> ask(
      const updater_protocol::Request& request) const;
  [[nodiscard]] Result<Release, std::string> checked_release(Release release) const;

  UpdaterSettings settings_;
  Version running_;
  std::string running_text_;
  HelperOptions options_;
};

// The running program's helper: <root>/libexec/tavrin-desktop/tavrin-update in its install
// tree, or tavrin-update beside it in a build folder. Never looked for anywhere else.
[[nodiscard]] Result<std::filesystem::path, std::string> helper_of_running_program();

// The build's updater for the shell: a HelperUpdater, or, when the settings do not make one,
// an updater whose every call answers with that error.
std::shared_ptr<Updater> make_updater(const UpdaterSettings& settings,
                                      std::string_view running_version);

}  // namespace tavrin::platform
