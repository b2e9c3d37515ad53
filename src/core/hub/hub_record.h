// The machines hub's shared state: one record per process, each field behind its own mutex.
// Locks are held for one copy or one update only, except that the settings stay locked while
// hub.json is written. The only nesting is `running`, then the running supervisor's status.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "core/hub/hub_state.h"
#include "core/hub/settings.h"
#include "core/hub/supervisor.h"
#include "shell/keep_awake.h"
#include "util/guarded.h"

namespace tavrin::hub {

// A pairing link's code with the order its link came in: a later link wins over an earlier
// one whichever flow carrying them ends last.
struct PairingCode {
  std::string code;
  std::uint64_t serial = 0;
  bool operator==(const PairingCode&) const = default;
};

// The code waiting for the hub page, and the serial of the last code kept (taken or not).
struct PendingCode {
  std::optional<std::string> code;
  std::uint64_t kept = 0;
};

// The turn-on question on screen, if any, with the code it will hand to the hub window.
struct TurnOnQuestion {
  bool open = false;
  std::optional<PairingCode> code;
};

struct Hub {
  explicit Hub(Settings initial) : settings(std::move(initial)) {}
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  Guarded<Settings> settings;
  Guarded<std::optional<SupervisorHandle>> running;  // present while the hub runs
  Guarded<std::optional<KeepAwake>> keep_awake;
  Guarded<PendingCode> pending_code;
  Guarded<TurnOnQuestion> turn_on;
  std::atomic<std::uint64_t> links{0};  // pairing links seen: the serial of the next code
  // Moved on by turning off and quitting: a hub window still being built before that is
  // dropped.
  std::atomic<std::uint64_t> epoch{0};
  // Held by a start from its last running check to storing the new handle, and by a stop for
  // the whole of its stop, so that two starts never leave two supervisors and a start never
  // comes between a turn-off's stop and its record. Taken before any of the fields' locks, and
  // never on the main thread while its loop runs (a start holding it may wait for that loop).
  std::mutex starting;
  // Under `starting`: the program is ending, and no start may begin.
  bool ended = false;
  // Held while the key is looked up or made, outside `starting`, so that a stop never waits
  // for the keychain and two starts never make two keys. Never longer than the start's wait: a
  // keychain call given up on is left behind without it.
  std::mutex keying;
  // Why the last start asked for failed, while the hub is stopped; the status line shows it.
  Guarded<std::optional<std::string>> start_error;
};

// Stamps a code as the newest link's.
PairingCode stamp_pairing_code(Hub& hub, std::string code);
// Keeps the code unless a later link's code was kept already.
void keep_pairing_code(Hub& hub, PairingCode code);
// Takes the waiting code, leaving none.
std::optional<std::string> take_pairing_code(Hub& hub);
// Turning off or quitting: the waiting code goes, and so does a hub window still being built.
void drop_pending_hub_window(Hub& hub);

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
