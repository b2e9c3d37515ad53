/*
 * Runs once the event loop is ready and handles the loop's life-cycle events. setup loads the zoom
 * preferences, builds the app menu with the current login-item state, and for hub flavours creates
 * and manages the hub state, starting the hub off the main thread when it is turned on. A hub
 * launch shows no main window, and exits at once when the hub is off. on_run_event ends the hub at
 * exit, holds back an exit request while the hub runs, and reopens the main window.
 */
#include "core/startup/setup.h"

#include "core/app_menu.h"
#include "core/desk/desk.h"
#include "core/hub/hub_record.h"
#include "core/hub/settings.h"
#include "core/hub/start.h"
#include "core/launcher.h"
#include "core/updates.h"
#include "shell/services.h"

namespace tavrin {

platform::About about_info(platform::App& app, const Shell& shell) {
  return platform::About{shell.flavour.product_name,    shell.version,
                         shell.catalogue.copyright,     shell.catalogue.website_url,
                         website_host(shell.catalogue), app.default_window_icon()};
}

void exit_now(platform::App& app) { app.exit(0); }

Result<void, std::string> setup(platform::App& app, const std::shared_ptr<Shell>& shell) {
  const platform::HomeFolders& home = *app.services().home;
  shell->zoom.set(load_prefs(home, shell->identifier));

  const auto enabled = app.services().login_item->is_enabled();
  // An unknown login-item state counts as off.
  const bool open_at_login = enabled && *enabled;
  auto autostart = build_app_menu(app, about_info(app, *shell), open_at_login, *shell);
  if (!autostart) return unexpected(autostart.error());
  shell->autostart_item.set(*autostart);

  if (shell->flavour.machines_hub) {
    const hub::Settings settings =
        hub::load_hub_settings(hub::hub_settings_folder(home, shell->identifier));
    auto state = std::make_shared<hub::Hub>(settings);
    app.manage(state);
    // The hub state is managed before the start, so the spawned task and later lookups find it.
    if (settings.enabled) {
      // Off the main thread: the keychain may take its time (a prompt nobody answers), and the
      // window and the loop's signals must not wait for it.
      (void)app.tasks().spawn_blocking(
          [&app] { (void)hub::start_hub_if_enabled(app, hub::kKeyWaitAtLaunch); });
    } else if (shell->hub_launch) {
      (void)app.tasks().spawn([&app] { exit_now(app); });
      return Ok{};
    }
  }

  // A hub launch runs as an accessory with no main window.
  if (shell->hub_launch) {
    (void)app.set_activation_policy(platform::ActivationPolicy::Accessory);
  } else if (auto made = create_main_window(app, shell); !made) {
    return made;
  }
  if (shell->backend != BackendKind::OnPremises)
    (void)app.tasks().spawn([&app] { update_loop(app); });
  return Ok{};
}

void on_run_event(platform::App& app, platform::RunEvent& event) {
  switch (event.kind()) {
    case platform::RunEvent::Kind::Exit:
      if (app.try_state<hub::Hub>()) hub::end_hub(app);
      break;
    case platform::RunEvent::Kind::ExitRequested:
      // A request with no exit code is held back while the hub runs, so the app lives on without
      // windows.
      if (!event.exit_code() && app_hub_is_running(app)) event.prevent_exit();
      break;
    case platform::RunEvent::Kind::Reopen:
      // Shows the main window only when none exists.
      if (!app.window("main")) show_main_window(app);
      break;
  }
}

void start_hub_on_second_launch(platform::App& app) {
  (void)hub::start_hub_if_enabled(app, hub::kKeyWaitAtLaunch);
}

void install_desk(platform::AppBuilder& builder) {
  builder.invoke_handler(desk::desk_invoke_handler);
}

}  // namespace tavrin
