/*
 * Builds the machines hub tray icon with a fixed menu and keeps its status item and tooltip in
 * step with the hub. A detached thread sleeps each period, reads the running supervisor's status
 * or the last start error, turns that into one line, and sets it on the main thread. The poller
 * stops when the tray under the hub id is no longer the one it was given, or when the app holds no
 * Hub.
 */
#include "core/hub/hub_tray.h"

#include <system_error>
#include <thread>
#include <utility>

#include "core/hub/hub_record.h"
#include "shell/services.h"

namespace tavrin::hub {
namespace {

constexpr std::string_view kPrefix = "Machines hub: ";

struct Entry {
  std::string_view id;
  std::string_view text;
  bool enabled;
};

// An empty id is a separator.
constexpr Entry kMenu[] = {
    {kStatusItem, "Machines hub: starting…", false},
    {"", "", false},
    {"hub-open", "Open machines hub", true},
    {"hub-open-app", "Open Tavrin Hospital", true},
    {"", "", false},
    {"hub-turn-off", "Turn off machines hub on this PC…", true},
    {"hub-quit", "Quit hub", true},
};

std::string line(std::string_view rest) { return std::string(kPrefix) + std::string(rest); }

// Checks run in order, so being unpaired wins over any mode. The agent's state matters only when
// the mode is none of drain, idle or off, and an unknown agent state reads as connecting.
std::string line_for_state(const HubState& s) {
  if (!s.paired) return line("not paired yet — open the machines hub");
  if (s.mode == "drain")
    return line("moving to another computer (" + std::to_string(s.pending) + " left to send)");
  if (s.mode == "idle") return line("standing by (another computer is the hub)");
  // The off mode is the one line without the "Machines hub: " prefix.
  if (s.mode == "off") return "Machines hub is not available for your hospital yet";
  if (s.agent_state == "offline") return line("running · offline, results are kept and sent later");
  if (s.agent_state == "revoked") return line("disconnected in the portal — pair again");
  if (s.agent_state == "online")
    return line("running · connected to " + s.facility.value_or("Tavrin"));
  return line("running · connecting…");
}

}  // namespace

platform::TraySpec hub_tray_spec(std::optional<platform::Icon> icon) {
  platform::TraySpec params;
  params.id = std::string(kHubTrayId);
  params.tooltip = std::string(kHubTooltip);
  params.menu_on_left_click = true;
  params.icon = std::move(icon);
  for (const Entry& e : kMenu) {
    params.menu.push_back(e.id.empty() ? platform::TrayItemSpec::separator_line()
                                       : platform::TrayItemSpec::item(
                                             std::string(e.id), std::string(e.text), e.enabled));
  }
  return params;
}

Result<void, std::string> build_hub_tray(platform::App& app, Clock& clock) {
  const auto& trays = app.services().trays;
  if (!trays) return unexpected("this app has no tray");
  // An existing tray under the id is kept as it is, and no second poller is started.
  if (trays->find(kHubTrayId)) return Ok{};
  auto tray = trays->build(hub_tray_spec(app.default_window_icon()));
  if (!tray) return unexpected(std::move(tray).error());
  auto item = (*tray)->item(kStatusItem);
  // Creating the thread can throw std::system_error; the tray is then built anyway and the call
  // still succeeds.
  try {
    // The detached thread holds app and clock by reference, so both must outlive it.
    std::thread([&app, &clock, tray = *tray, item = std::move(item)]() mutable {
      poll_hub_status(app, std::move(tray), std::move(item), clock);
    }).detach();
  } catch (const std::system_error&) {
    // No poller: the icon keeps its first line.
  }
  return Ok{};
}

void remove_hub_tray(platform::App& app) {
  if (const auto& trays = app.services().trays) trays->remove(kHubTrayId);
}

std::string hub_status_line(const std::optional<HubStatus>& status,
                            const std::optional<std::string>& start_error) {
  // No status means stopped, showing the start error when there is one. Next comes the
  // supervisor's error, then a status with no state yet, which reads as starting.
  if (!status) return line(start_error ? *start_error : "stopped");
  if (status->error) return line(*status->error);
  if (!status->state) return line("starting…");
  return line_for_state(*status->state);
}

void poll_hub_status(platform::App& app, std::shared_ptr<platform::Tray> tray,
                     std::shared_ptr<platform::TrayMenuItem> status_item, Clock& clock) {
  for (;;) {
    // Sleeping first leaves the menu's initial starting line in place for one whole period after
    // building.
    clock.sleep_for(kStatusPeriod);
    // An icon built anew under the same id has a poller of its own.
    if (app.services().trays->find(kHubTrayId) != tray) return;
    // A missing Hub on the app ends the poller too, as the tray's own check does.
    const auto hub = app.try_state<Hub>();
    if (!hub) return;
    // Status and start error are read under separate locks, so the two can come from different
    // moments.
    const std::string text = hub_status_line(running_hub_status(*hub), hub->start_error.get());
    (void)app.run_on_main([&] {
      if (status_item) (void)status_item->set_text(text);
    });
    (void)app.run_on_main([&] { (void)tray->set_tooltip(text); });
  }
}

}  // namespace tavrin::hub
