// Starting and stopping the machines hub: the hub key, the data folder, the supervisor thread
// and the keep-awake child.
#pragma once

#include <string>
#include <string_view>

#include "core/hub/state.h"
#include "shell/app.h"
#include "util/result.h"

namespace tavrin::hub {

inline constexpr std::string_view kHubNotIncluded =
    "this copy of Tavrin Hospital does not include the machines hub";
inline constexpr std::string_view kNoSettingsFolder = "no settings folder";

// At launch, on a second launch with --hub and on a pairing link: starts the hub when it is
// turned on, then puts up its tray icon and registers it at sign-in on a thread of its own.
// Every failure ends it quietly.
void start_hub_if_enabled(shell::App& app);

// Success when the hub runs afterwards (also when it ran already), or the error text. Starts
// that overlap leave a single supervisor.
Result<void, std::string> start_hub(Hub& hub, shell::App& app);

// Stops the supervisor, waits for its thread to end, ends the keep-awake child.
void stop_hub(Hub& hub);
// The same for the app's Hub; nothing when there is none.
void stop_hub(shell::App& app);
// The quit flow's blocking job.
void stop_hub_task(shell::App& app);

// The Hub is managed and its supervisor runs.
bool app_hub_is_running(shell::App& app);

}  // namespace tavrin::hub
