// The machines hub's shared state: one record per process, each field behind its own mutex.
// Locks are held for one copy or one update only, except that the settings stay locked while
// hub.json is written. The only nesting is `running`, then the running supervisor's status.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "core/hub/hub_state.h"
#include "core/hub/settings.h"
#include "core/hub/supervisor.h"
#include "shell/keep_awake.h"
#include "util/guarded.h"

namespace tavrin::hub {

struct Hub {
  explicit Hub(Settings initial) : settings(std::move(initial)) {}
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  Guarded<Settings> settings;
  Guarded<std::optional<SupervisorHandle>> running;  // present while the hub runs
  Guarded<std::optional<KeepAwake>> keep_awake;
  Guarded<std::optional<std::string>> pending_code;  // a pairing code waiting for the hub page
  // Held by a start from its running check to storing the new handle, so that two starts that
  // overlap never leave two supervisors. Taken before any of the fields' locks.
  std::mutex starting;
};

// A copy of the settings, taken under their lock.
Settings hub_settings(const Hub& hub);

// True while `running` holds a supervisor handle.
bool hub_is_running(const Hub& hub);

// The running supervisor's status, copied under `running` then `status`; none when stopped.
std::optional<HubStatus> running_hub_status(const Hub& hub);

// Writes hub.json in `folder` (the hub settings folder; none: nothing is written), holding the
// settings lock while it composes and writes. Every failure is silent.
void write_hub_settings(Hub& hub, const std::optional<std::string>& folder);

}  // namespace tavrin::hub
