// The setup step when the event loop is ready, and the answers to the loop's life-cycle events.
#pragma once

#include <memory>
#include <string_view>

#include "core/state/shell.h"
#include "shell/app.h"
#include "shell/app_builder.h"
#include "shell/menu.h"
#include "shell/platform.h"

namespace tavrin {

Result<void, std::string> setup(platform::App& app, const std::shared_ptr<Shell>& shell);
void on_run_event(platform::App& app, platform::RunEvent& event);
void exit_now(platform::App& app);
platform::About about_info(platform::App& app, const Shell& shell);
// A second launch with "--hub": the hub starts when it is turned on and not running.
void start_hub_on_second_launch(platform::App& app);
// The desk's commands.
void install_desk(platform::AppBuilder& builder);

}  // namespace tavrin
