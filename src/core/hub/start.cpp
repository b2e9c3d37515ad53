#include "core/hub/start.h"

#include <unistd.h>

#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "core/hub/app_paths.h"
#include "core/hub/key.h"
#include "core/hub/signin.h"
#include "core/hub/supervisor.h"
#include "core/hub/tray.h"
#include "core/state/shell.h"
#include "shell/keep_awake.h"
#include "shell/services.h"
#include "util/fs.h"

namespace tavrin::hub {
namespace {

std::string identifier_of(shell::App& app) {
  const auto shell = app.try_state<Shell>();
  return shell ? shell->identifier : std::string();
}

std::optional<KeepAwake> take_keep_awake(Hub& hub) {
  return hub.keep_awake.with(
      [](std::optional<KeepAwake>& slot) { return std::exchange(slot, {}); });
}

}  // namespace

void start_hub_if_enabled(shell::App& app) {
  const auto hub = app.try_state<Hub>();
  if (!hub) return;
  if (!hub_settings(*hub).enabled) return;
  if (!start_hub(*hub, app)) return;
  (void)build_hub_tray(app);
  try {
    if (auto exe = running_executable(app)) {
      std::thread(register_at_sign_in_thread, std::move(*exe), identifier_of(app),
                  app.services().sign_in)
          .detach();
    }
  } catch (const std::system_error&) {
    // No thread: the registration waits for the next start.
  }
}

Result<void, std::string> start_hub(Hub& hub, shell::App& app) {
  // Held to the end, so that a start overlapping this one finds the hub running at step 1.
  const std::lock_guard starting(hub.starting);
  if (hub_is_running(hub)) return Ok{};

  const auto resources = hub_resources_dir(app_resources_dir(app));
  if (!resources) return unexpected(std::string(kHubNotIncluded));
  if (!hub_settings_folder(identifier_of(app))) return unexpected(std::string(kNoSettingsFolder));

  auto key = hub_key(*app.services().keychain);
  if (!key) return unexpected(std::move(key).error());

  const Settings settings = hub_settings(hub);
  const std::string data_dir = hub_data_dir(settings);
  // The hub's data (database, logs, pid files) is the user's alone.
  if (auto made = fs::create_dir_all(data_dir, 0700); !made)
    return unexpected("could not make " + data_dir + ": " + made.error());

  std::string payload = stdin_payload(*key);
  key->wipe();

  SupervisorConfig config;
  config.resources = *resources;
  config.data_dir = data_dir;
  config.stdin_payload = std::move(payload);
  config.storage = settings.storage_dir;
  config.stop = std::make_shared<std::atomic<bool>>(false);
  config.status = std::make_shared<Guarded<HubStatus>>();
  config.spawner = app.services().spawner;
  SupervisorHandle handle = start_supervisor(std::move(config));
  hub.running.with([&](std::optional<SupervisorHandle>& slot) { slot = std::move(handle); });

  KeepAwake started = app.services().spawner->keep_awake(::getpid());
  std::optional<KeepAwake> replaced;
  hub.keep_awake.with([&](std::optional<KeepAwake>& slot) {
    if (slot) replaced.emplace(std::move(*slot));
    slot.emplace(std::move(started));
  });
  replaced.reset();  // the one it held, ended outside the lock

  // A stop that came after the handle was stored has already emptied the keep-awake slot, or
  // would miss the child stored just now: a stopped hub keeps none.
  if (!hub_is_running(hub)) take_keep_awake(hub).reset();
  return Ok{};
}

void stop_hub(Hub& hub) {
  std::optional<SupervisorHandle> handle = hub.running.with(
      [](std::optional<SupervisorHandle>& slot) { return std::exchange(slot, {}); });
  if (handle) handle->stop_and_join();
  handle.reset();
  if (auto keep_awake = take_keep_awake(hub)) stop_keep_awake(*keep_awake);
}

void stop_hub(shell::App& app) {
  if (const auto hub = app.try_state<Hub>()) stop_hub(*hub);
}

void stop_hub_task(shell::App& app) { stop_hub(app); }

bool app_hub_is_running(shell::App& app) {
  const auto hub = app.try_state<Hub>();
  return hub && hub_is_running(*hub);
}

}  // namespace tavrin::hub
