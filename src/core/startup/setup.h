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

Result<void, std::string> setup(shell::App& app, const std::shared_ptr<Shell>& shell);
void on_run_event(shell::App& app, shell::RunEvent& event);
void exit_now(shell::App& app);
shell::About about_info(shell::App& app, const Shell& shell);
// A second launch with "--hub": the hub starts when it is turned on and not running.
void start_hub_on_second_launch(shell::App& app);
// The desk's commands.
void install_desk(shell::AppBuilder& builder);

}  // namespace tavrin
