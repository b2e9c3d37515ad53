/*
 * Implements the hub record's operations, each under the lock of the one field it touches. Pairing
 * codes get serials from an atomic counter, are kept only when newer, and are taken once. Status
 * reads take the running handle's lock, then its status lock.
 */
#include "core/hub/hub_record.h"

#include <utility>

#include "util/fs.h"

namespace tavrin::hub {

PairingCode stamp_pairing_code(Hub& hub, std::string code) {
  // Pre-increment makes serials start at 1, so the first code beats the initial kept value of 0.
  return PairingCode{std::move(code), ++hub.links};
}

void keep_pairing_code(Hub& hub, PairingCode code) {
  hub.pending_code.with([&](PendingCode& pending) {
    // Equal serials are refused too, so each link's code is kept at most once, even after it has
    // been taken.
    if (code.serial <= pending.kept) return;
    pending.kept = code.serial;
    pending.code = std::move(code.code);
  });
}

std::optional<std::string> take_pairing_code(Hub& hub) {
  return hub.pending_code.with(
      [](PendingCode& pending) { return std::exchange(pending.code, std::nullopt); });
}

void drop_pending_hub_window(Hub& hub) {
  ++hub.epoch;
  hub.pending_code.with([](PendingCode& pending) { pending.code.reset(); });
}

Settings hub_settings(const Hub& hub) { return hub.settings.get(); }

bool hub_is_running(const Hub& hub) {
  return hub.running.with([](const std::optional<SupervisorHandle>& r) { return r.has_value(); });
}

std::optional<HubStatus> running_hub_status(const Hub& hub) {
  return hub.running.with([](const std::optional<SupervisorHandle>& r) -> std::optional<HubStatus> {
    if (!r) return std::nullopt;
    return r->status()->get();
  });
}

void write_hub_settings(Hub& hub, const std::optional<std::string>& folder) {
  if (!folder) return;
  (void)fs::create_dir_all(*folder, 0777);
  hub.settings.with([&](const Settings& settings) {
    const auto text = compose_hub_settings(settings);
    // Settings that cannot be composed leave hub.json as it was.
    if (!text) return;
    (void)fs::write_file(fs::join(*folder, kSettingsFile), *text);
  });
}

}  // namespace tavrin::hub
