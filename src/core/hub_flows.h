// What staff do to the machines hub on a PC: turn it on (from a pairing link), turn it off and
// quit it (from its tray icon). Each flow is a task that asks through native dialogs and runs
// the hub's blocking work on the blocking pool.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/hub/hub_record.h"
#include "core/state/shell.h"
#include "shell/app.h"
#include "shell/dialog.h"
#include "util/result.h"

namespace tavrin::hub {

inline constexpr std::string_view kMakeThisPcTheHub = "Make this PC the hub";
inline constexpr std::string_view kChooseImageFolder = "Choose image folder\u2026";
inline constexpr std::string_view kImageFolderTitle =
    "Where should the hub keep full-quality images?";

// The flows' dialogs, standing alone.
platform::MessageDialog hub_not_included_dialog(std::string_view website_domain);
platform::MessageDialog turn_on_dialog(std::string_view image_folder);
platform::MessageDialog start_failure_dialog(std::string_view error);
platform::MessageDialog note_dialog(const std::vector<std::string>& notes);
platform::MessageDialog turn_off_dialog();

// The turn-on flow for a pairing link while the hub is off; `code` goes to the hub window.
// One question at a time: while one is open, a later link's code replaces the code that
// question will use, and no second flow starts.
void turn_on_hub(platform::App& app, const std::shared_ptr<Shell>& shell,
                 std::optional<PairingCode> code);
// Blocking: turns the hub on, registers it at sign-in and starts it. The notes (empty, or the
// registration's error), or the error text.
Result<std::vector<std::string>, std::string> enable_hub(platform::App& app,
                                                         const std::optional<std::string>& picked);

// The turn-off flow, after a confirmation.
void turn_off_hub(platform::App& app);
// Blocking: stops the hub, undoes the sign-in registration and records the hub as off.
void disable_hub(platform::App& app);

// Stops the hub for now; its settings stay, so the next sign-in or launch starts it again.
void quit_hub(platform::App& app);

}  // namespace tavrin::hub
