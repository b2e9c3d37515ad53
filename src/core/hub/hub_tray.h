// The hub's tray icon: a status line (also the tooltip) above four commands, and the poller that
// turns the supervisor's status into that line every 3 seconds.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/hub/hub_state.h"
#include "shell/app.h"
#include "shell/tray.h"
#include "util/clock.h"
#include "util/result.h"

namespace tavrin::hub {

inline constexpr std::string_view kHubTrayId = "machines-hub";
inline constexpr std::string_view kHubTooltip = "Tavrin Hospital machines hub";
inline constexpr std::string_view kStatusItem = "hub-status";
inline constexpr std::chrono::seconds kStatusPeriod{3};

// The icon with its seven menu entries, in order.
platform::TraySpec hub_tray_spec(std::optional<platform::Icon> icon);

// Builds the icon and starts its poller on a detached thread, unless the icon is there
// already; the poller waits on `clock`, which outlives it. The error is the window shell's.
Result<void, std::string> build_hub_tray(platform::App& app, Clock& clock = steady_clock());

// Takes the icon away; its poller ends at its next poll.
void remove_hub_tray(platform::App& app);

// The status line of a hub whose supervisor status is `status` (none: not running, for the
// reason `start_error` when a start failed).
std::string hub_status_line(const std::optional<HubStatus>& status,
                            const std::optional<std::string>& start_error = std::nullopt);

// The poller's body: ends at the first poll that finds the app without this icon or without
// its Hub.
void poll_hub_status(platform::App& app, std::shared_ptr<platform::Tray> tray,
                     std::shared_ptr<platform::TrayMenuItem> status_item,
                     Clock& clock = steady_clock());

}  // namespace tavrin::hub
