/*
 * Reads and writes the shared Hub record. Copies of the settings and of the running supervisor's
 * status are taken under the fields' own locks, and hub.json is composed and written while the
 * settings stay locked.
 */
#include "core/hub/state.h"

#include "util/fs.h"

namespace tavrin::hub {

Settings hub_settings(const Hub& hub) { return hub.settings.get(); }

bool hub_is_running(const Hub& hub) {
  return hub.running.with([](const std::optional<SupervisorHandle>& r) { return r.has_value(); });
}

std::optional<HubStatus> running_hub_status(const Hub& hub) {
  return hub.running.with([](const std::optional<SupervisorHandle>& r) -> std::optional<HubStatus> {
    if (!r) return std::nullopt;
    // The status lock is taken while `running` is still held; this is the one nesting the record
    // allows.
    return r->status()->get();
  });
}

void write_hub_settings(Hub& hub, const std::optional<std::string>& folder) {
  if (!folder) return;
  (void)fs::create_dir_all(*folder, 0777);
  hub.settings.with([&](const Settings& settings) {
    const auto text = compose_hub_settings(settings);
    // Settings that cannot be composed write nothing, so any hub.json already in the folder stays
    // as it was.
    if (!text) return;
    (void)fs::write_file(fs::join(*folder, kSettingsFile), *text);
  });
}

}  // namespace tavrin::hub
