// Starting and stopping the machines hub: the hub key, the data folder, the supervisor thread
// and the keep-awake child.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "core/hub/hub_record.h"
#include "core/hub/key.h"
#include "shell/app.h"
#include "util/result.h"

namespace tavrin::hub {

inline constexpr std::string_view kHubNotIncluded =
    "this copy of Tavrin Hospital does not include the machines hub";
inline constexpr std::string_view kNoSettingsFolder = "no settings folder";

inline constexpr std::string_view kTurnedOff = "the hub is turned off";
inline constexpr std::string_view kProgramEnding = "the program is ending";

enum class StartOutcome { Started, Off, Failed };

// At launch, on a second launch with --hub and on a pairing link: starts the hub when it is
// turned on, then puts up its tray icon and registers it at sign-in on a thread of its own.
// A failure is quiet: the icon comes up with the error as its status line, and the person's
// next ask tries again. Off: the hub is (or was meanwhile) turned off. Blocking (the keychain):
// never on the main thread while its loop runs.
StartOutcome start_hub_if_enabled(platform::App& app, std::chrono::milliseconds key_wait);

// Success when the hub runs afterwards (also when it ran already), or the error text. Starts
// that overlap leave a single supervisor; a hub turned off, or a program ending, is not
// started. The keychain gets `key_wait` for each call.
Result<void, std::string> start_hub(Hub& hub, platform::App& app,
                                    std::chrono::milliseconds key_wait = kKeyWaitAsked);

// Stops the supervisor, waits for its thread to end, ends the keep-awake child.
void stop_hub(Hub& hub);
// The same for the app's Hub; nothing when there is none.
void stop_hub(platform::App& app);
// The quit flow's blocking job.
void stop_hub_task(platform::App& app);
// The turn-off's stop: records the hub off and stops it, then runs `after_stop`, with no start
// in between; a start asked for meanwhile finds the hub off.
void turn_hub_off(Hub& hub, const std::function<void()>& after_stop);
// The program's end: the hub stops, and no start begins after it.
void end_hub(platform::App& app);
// The person asks for the hub: a hub turned on that does not run is started again, off the
// calling thread.
void retry_hub_start(platform::App& app);

// The Hub is managed and its supervisor runs.
bool app_hub_is_running(platform::App& app);

}  // namespace tavrin::hub
