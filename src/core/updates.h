// Update checks: automatic ones in the background, manual ones from the menu.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "shell/app.h"
#include "shell/dialog.h"
#include "util/guarded.h"

namespace tavrin {

// How a pause is made; tests put their own clock here.
using Sleeper = std::function<void(std::chrono::seconds)>;
void sleep_blocking(std::chrono::seconds d);

struct UpdateState {
  Guarded<std::optional<std::string>> declined_version;
  std::atomic<bool> checking{false};
  Sleeper sleep = sleep_blocking;
};

inline constexpr std::chrono::seconds kFirstUpdateCheck{30};
inline constexpr std::chrono::seconds kUpdateInterval{21600};

// Runs until the process ends (`rounds` bounds it for tests), or until the runtime can no
// longer run its pauses because it is shutting down.
void update_loop(platform::App& app, std::optional<int> rounds = std::nullopt);
void manual_update_check(platform::App& app);
void check_for_updates(platform::App& app, bool manual);
platform::MessageDialog dialog_for_main(platform::App& app);
void show_update_dialog(platform::App& app, std::string message, std::string title,
                        platform::MessageDialog::Level level);

}  // namespace tavrin
