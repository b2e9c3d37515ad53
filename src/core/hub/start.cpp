#include "core/hub/start.h"

#include <unistd.h>

#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "core/hub/app_paths.h"
#include "core/hub/hub_tray.h"
#include "core/hub/signin.h"
#include "core/hub/supervisor.h"
#include "core/state/shell.h"
#include "shell/keep_awake.h"
#include "shell/services.h"
#include "util/fs.h"

namespace tavrin::hub {
namespace {

std::string identifier_of(platform::App& app) {
  const auto shell = app.try_state<Shell>();
  return shell ? shell->identifier : std::string();
}

std::optional<KeepAwake> take_keep_awake(Hub& hub) {
  return hub.keep_awake.with(
      [](std::optional<KeepAwake>& slot) { return std::exchange(slot, {}); });
}

// Why a start did not happen, beyond its text: a turn-off or the program's end came first.
enum class Refused { No, TurnedOff, Ending };

struct StartError {
  std::string text;
  Refused refused = Refused::No;
};

Result<HubKey, std::string> key_for_start(Hub& hub, platform::App& app,
                                          std::chrono::milliseconds key_wait) {
  const std::lock_guard keying(hub.keying);
  return hub_key(*app.services().keychain, system_entropy, key_wait);
}

// "could not make {}: {}" for a folder that could not be made; otherwise what is wrong.
std::string fault_text(std::string_view which, const std::string& folder,
                       const platform::FolderFault& fault) {
  if (fault.not_made) return "could not make " + folder + ": " + fault.why;
  return std::string(which) + " is not this user's alone: " + fault.path + " " + fault.why;
}

// The data folder and the folders and files in it that the program makes or reads: the user's
// alone, changed by no one else, reached through no link another user could change. Once they
// are, nobody else can put anything in them. A data folder named in settings is used as it is
// (its mode kept, a link to it followed); the folders the program makes in it are private.
Result<void, std::string> private_data_folder(const platform::HomeFolders& home,
                                              const std::string& data_dir, bool named) {
  constexpr std::string_view kWhich = "the data folder";
  if (auto made = named ? home.check_named_folder(data_dir) : home.make_private_folder(data_dir);
      !made)
    return unexpected(fault_text(kWhich, data_dir, made.error()));
  const std::string run = fs::join(data_dir, "run");
  for (const std::string& folder : {run, fs::join(data_dir, "logs")})
    if (auto made = home.make_private_folder(folder); !made)
      return unexpected(fault_text(kWhich, data_dir, made.error()));
  const struct {
    const std::string& folder;
    std::string_view name;
    platform::EntryKind kind;
  } entries[] = {
      {data_dir, "orthanc", platform::EntryKind::Folder},
      {data_dir, "images", platform::EntryKind::Folder},
      {run, "agent.pid", platform::EntryKind::File},
      {run, "orthanc.pid", platform::EntryKind::File},
  };
  for (const auto& e : entries)
    if (auto ok = home.check_private_entry(e.folder, e.name, e.kind); !ok)
      return unexpected(fault_text(kWhich, data_dir, ok.error()));
  return Ok{};
}

// The start under `starting`, with the key in hand.
Result<void, StartError> start_locked(Hub& hub, platform::App& app, const std::string& resources,
                                      HubKey& key) {
  if (hub.ended) return unexpected(StartError{std::string(kProgramEnding), Refused::Ending});
  if (hub_is_running(hub)) return Ok{};
  const Settings settings = hub_settings(hub);
  if (!settings.enabled) return unexpected(StartError{std::string(kTurnedOff), Refused::TurnedOff});

  const std::string data_dir = hub_data_dir(*app.services().home, settings);
  // The hub's data (database, logs, pid files) is the user's alone.
  if (auto made =
          private_data_folder(*app.services().home, data_dir, settings.data_dir.has_value());
      !made)
    return unexpected(StartError{std::move(made).error()});

  SupervisorConfig config;
  config.resources = resources;
  config.data_dir = data_dir;
  config.stdin_payload = stdin_payload(key);
  config.storage = settings.storage_dir;
  config.stop = std::make_shared<std::atomic<bool>>(false);
  config.status = std::make_shared<Guarded<HubStatus>>();
  config.spawner = app.services().spawner;
  // What the hub's programs start comes back to this program, whatever of theirs is killed.
  config.spawner->keep_orphans();
  SupervisorHandle handle = start_supervisor(std::move(config));
  hub.running.with([&](std::optional<SupervisorHandle>& slot) { slot = std::move(handle); });
  hub.start_error.set(std::nullopt);

  KeepAwake started = app.services().spawner->keep_awake(::getpid());
  std::optional<KeepAwake> replaced;
  hub.keep_awake.with([&](std::optional<KeepAwake>& slot) {
    if (slot) replaced.emplace(std::move(*slot));
    slot.emplace(std::move(started));
  });
  replaced.reset();  // the one it held, ended outside the lock
  return Ok{};
}

Result<void, StartError> try_start(Hub& hub, platform::App& app,
                                   std::chrono::milliseconds key_wait) {
  if (hub_is_running(hub)) return Ok{};
  const auto resources = hub_resources_dir(app_resources_dir(app));
  if (!resources) return unexpected(StartError{std::string(kHubNotIncluded)});
  const auto settings_folder = hub_settings_folder(*app.services().home, identifier_of(app));
  if (!settings_folder) return unexpected(StartError{std::string(kNoSettingsFolder)});
  // What hub.json says decides where the data goes: no other user may write it.
  if (auto made = app.services().home->make_private_folder(*settings_folder); !made)
    return unexpected(
        StartError{fault_text("the settings folder", *settings_folder, made.error())});

  auto key = key_for_start(hub, app, key_wait);
  if (!key) return unexpected(StartError{std::move(key).error()});
  const std::lock_guard starting(hub.starting);
  auto started = start_locked(hub, app, *resources, *key);
  key->wipe();
  return started;
}

// Stops what runs; the caller holds `starting`.
void stop_locked(Hub& hub) {
  std::optional<SupervisorHandle> handle = hub.running.with(
      [](std::optional<SupervisorHandle>& slot) { return std::exchange(slot, {}); });
  if (handle) handle->stop_and_join();
  handle.reset();
  if (auto keep_awake = take_keep_awake(hub)) stop_keep_awake(*keep_awake);
  hub.start_error.set(std::nullopt);
}

// The registration at sign-in after a start, unless the hub was turned off (or the program
// ended) by the time it runs: a turn-off's unregistering is never undone by a start before it.
void register_after_start(const std::shared_ptr<Hub>& hub, platform::App& app) {
  auto exe = running_executable(app);
  if (!exe) return;
  try {
    std::thread([hub, home = app.services().home, exe = std::move(*exe),
                 identifier = identifier_of(app), sign_in = app.services().sign_in]() mutable {
      const std::lock_guard starting(hub->starting);
      if (hub->ended || !hub_settings(*hub).enabled) return;
      register_at_sign_in_thread(std::move(home), std::move(exe), std::move(identifier),
                                 std::move(sign_in));
    }).detach();
  } catch (const std::system_error&) {
    // No thread: the registration waits for the next start.
  }
}

}  // namespace

StartOutcome start_hub_if_enabled(platform::App& app, std::chrono::milliseconds key_wait) {
  const auto hub = app.try_state<Hub>();
  if (!hub) return StartOutcome::Off;
  if (!hub_settings(*hub).enabled) return StartOutcome::Off;
  const auto started = try_start(*hub, app, key_wait);
  // The icon and the registration follow the start under `starting`, so that a turn-off or a
  // quit that stops the hub meanwhile also takes them away (it removes the icon after its stop).
  const std::lock_guard starting(hub->starting);
  if (hub->ended) return StartOutcome::Failed;
  if (!hub_settings(*hub).enabled) return StartOutcome::Off;
  if (!started) {
    // Quietly: the icon shows why, and the person's next ask tries again.
    if (hub_is_running(*hub)) return StartOutcome::Started;
    hub->start_error.set(started.error().text);
    (void)build_hub_tray(app);
    return StartOutcome::Failed;
  }
  if (!hub_is_running(*hub)) return StartOutcome::Failed;  // quit meanwhile
  (void)build_hub_tray(app);
  register_after_start(hub, app);
  return StartOutcome::Started;
}

Result<void, std::string> start_hub(Hub& hub, platform::App& app,
                                    std::chrono::milliseconds key_wait) {
  auto started = try_start(hub, app, key_wait);
  if (!started) return unexpected(std::move(started).error().text);
  return Ok{};
}

void stop_hub(Hub& hub) {
  const std::lock_guard starting(hub.starting);
  stop_locked(hub);
}

void stop_hub(platform::App& app) {
  if (const auto hub = app.try_state<Hub>()) stop_hub(*hub);
}

void stop_hub_task(platform::App& app) { stop_hub(app); }

void turn_hub_off(Hub& hub, const std::function<void()>& after_stop) {
  const std::lock_guard starting(hub.starting);
  hub.settings.with([](Settings& s) { s.enabled = false; });
  stop_locked(hub);
  if (after_stop) after_stop();
}

void end_hub(platform::App& app) {
  const auto hub = app.try_state<Hub>();
  if (!hub) return;
  const std::lock_guard starting(hub->starting);
  hub->ended = true;
  stop_locked(*hub);
}

void retry_hub_start(platform::App& app) {
  const auto hub = app.try_state<Hub>();
  if (!hub || !hub_settings(*hub).enabled || hub_is_running(*hub)) return;
  (void)app.tasks().spawn_blocking([&app] { (void)start_hub_if_enabled(app, kKeyWaitAsked); });
}

bool app_hub_is_running(platform::App& app) {
  const auto hub = app.try_state<Hub>();
  return hub && hub_is_running(*hub);
}

}  // namespace tavrin::hub
