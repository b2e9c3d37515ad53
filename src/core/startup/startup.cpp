/*
 * Starts the program: it builds the configuration on a large-stack thread, prepares the Shell from
 * the catalogue and the stored backend choice, and configures the app builder. The builder gets
 * window state, the login item, the updater and the services each flavour needs. The setup
 * callback first checks those services, then installs the opener and runs setup. Every failure
 * before the loop runs ends in fail_startup, which writes the text and aborts, and the built app
 * then runs with on_run_event.
 */
#include "core/startup/startup.h"
#include "core/settings_folder.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/app_menu.h"
#include "core/app_scheme.h"
#include "core/hub/signin.h"
#include "core/launcher.h"
#include "core/startup/setup.h"
#include "core/updates.h"
#include "shell/platform.h"
#include "shell/services.h"

namespace tavrin {

namespace {

// 8 MiB, the size named in the thread failure's text.
constexpr std::size_t kConfigStack = 8 * 1024 * 1024;

// Quotes and backslashes inside take a backslash, as a debug print of a text shows them.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Shared between the starting thread and the worker; result stays empty when the worker never
// wrote it.
struct ConfigJob {
  const BuildIdentity* identity;
  std::optional<Result<AppConfig>> result;
};

void* build_config_thread(void* arg) {
  auto* job = static_cast<ConfigJob*>(arg);
  job->result = build_app_config(*job->identity);
  return nullptr;
}

// The configuration is built on its own thread with a large stack.
AppConfig build_config_on_thread(const BuildIdentity& identity) {
  // The job lives on this stack, which is fine because pthread_join below returns only after the
  // worker is done with it.
  ConfigJob job{&identity, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kConfigStack);
  pthread_t thread;
  const int err = pthread_create(&thread, &attr, build_config_thread, &job);
  // The attributes are destroyed whether or not the thread was created.
  pthread_attr_destroy(&attr);
  if (err != 0)
    fail_startup("unable to create thread with 8MiB stack: " + std::string(std::strerror(err)) +
                 " (os error " + std::to_string(err) + ")");
  pthread_setname_np(thread, "app-config");
  pthread_join(thread, nullptr);
  // Both a missing result and a failed build end start-up; the error's own text is used when there
  // is one.
  if (!job.result || !*job.result)
    fail_startup(job.result ? job.result->error() : "no configuration");
  return std::move(**job.result);
}

// Which flavours use a service.
enum class Use { Every, Hub, Keys };

// One row per service: its name for the error text, which flavours use it, and how to tell that it
// is present.
struct RequiredService {
  std::string_view name;
  Use use;
  bool (*present)(const platform::Services&);
};

// The sign-in service is not here: without one the hub writes its launch agent's file itself.
constexpr RequiredService kRequired[] = {
    {"home folders", Use::Every, [](const platform::Services& s) { return s.home != nullptr; }},
    {"menu bar", Use::Every, [](const platform::Services& s) { return s.menu_bar != nullptr; }},
    {"dialogs", Use::Every, [](const platform::Services& s) { return s.dialogs != nullptr; }},
    {"desktop", Use::Every, [](const platform::Services& s) { return s.desktop != nullptr; }},
    {"login item", Use::Every, [](const platform::Services& s) { return s.login_item != nullptr; }},
    {"updater", Use::Every, [](const platform::Services& s) { return s.updater != nullptr; }},
    {"tray", Use::Hub, [](const platform::Services& s) { return s.trays != nullptr; }},
    {"folder picker", Use::Hub,
     [](const platform::Services& s) { return s.folder_picker != nullptr; }},
    {"spawner", Use::Hub, [](const platform::Services& s) { return s.spawner != nullptr; }},
    {"port owners", Use::Hub, [](const platform::Services& s) { return s.port_owners != nullptr; }},
    {"keychain", Use::Keys, [](const platform::Services& s) { return s.keychain != nullptr; }},
};

bool used_by(Use use, const Flavour& flavour) {
  switch (use) {
    case Use::Every:
      return true;
    case Use::Hub:
      return flavour.machines_hub;
    case Use::Keys:
      // Matches run_app, which asks for a keychain exactly for hub or offline-desk flavours.
      return flavour.machines_hub || flavour.offline_desk;
  }
  return true;
}

}  // namespace

Result<void, std::string> check_services(const platform::Services& services,
                                         const Flavour& flavour) {
  // Every missing service is collected before returning, so one error names them all.
  std::string missing;
  for (const RequiredService& r : kRequired) {
    if (!used_by(r.use, flavour) || r.present(services)) continue;
    // The first name gets a leading space and later names a comma; for example, a hub flavour
    // lacking a tray and a spawner gives "the platform lacks tray, spawner".
    missing += missing.empty() ? " " : ", ";
    missing += r.name;
  }
  if (missing.empty()) return Ok{};
  return unexpected("the platform lacks" + missing);
}

void fail_startup(std::string_view text) {
  // The text, a newline and a flush all come before abort, which skips the normal exit path.
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::abort();
}

// The steps run in order (catalogue, flavour by identifier, target chosen with the stored choice,
// start URL, policy), and the Shell is built only after all of them succeed.
Result<std::shared_ptr<Shell>> prepare_shell(const AppConfig& config,
                                             std::string_view catalogue_text,
                                             const std::vector<std::string>& args,
                                             const platform::HomeFolders& home) {
  auto catalogue = parse_catalogue(catalogue_text);
  if (!catalogue) return unexpected("tavrin-desktop/flavours.json is valid: " + catalogue.error());
  const std::string identifier(config.identity.identifier);
  auto flavour = select_flavour(*catalogue, identifier);
  if (!flavour) return unexpected("no flavour in flavours.json has the identifier " + identifier);
  const TargetChoice choice =
      choose_target(*flavour, read_stored_choice(settings_folder(home, identifier)));
  // The chosen target's product name replaces the flavour's own.
  flavour->product_name = choice.target.product_name;
  auto start = url::parse(choice.target.start_url);
  if (!start) return unexpected("the flavour's start URL is valid: " + start.error());
  auto policy = build_policy(*flavour, *catalogue, choice.target, choice.asking);
  if (!policy)
    return unexpected("the flavour's navigation policy is valid: " + debug_quoted(policy.error()));

  auto shell = std::make_shared<Shell>();
  // hub_launch reads the flavour before it is moved into the shell.
  shell->hub_launch = hub_launch_requested(*flavour, args);
  shell->flavour = std::move(*flavour);
  shell->catalogue = std::move(*catalogue);
  shell->policy = std::move(*policy);
  // own_mark_ok compares launcher links against this serialized origin.
  shell->portal_origin = start->origin().ascii_serialization();
  shell->start_path = route_key(*start);
  shell->version = std::string(config.identity.version);
  shell->identifier = identifier;
  shell->asking = choice.asking;
  shell->backend = choice.target.backend;
  return shell;
}

void run_app(platform::Platform& platform, const BuildIdentity& identity,
             std::vector<std::string> args, std::string_view catalogue_text) {
  // The configuration comes first; its failure aborts before anything else is touched.
  const AppConfig config = build_config_on_thread(identity);
  // Asked for before the services are checked: the stored settings are read before the app is
  // built.
  const std::shared_ptr<platform::HomeFolders> home = platform.home_folders();
  if (!home) fail_startup("the platform lacks home folders");
  auto prepared = prepare_shell(config, catalogue_text, args, *home);
  if (!prepared) fail_startup(prepared.error());
  const std::shared_ptr<Shell> shell = *prepared;

  auto builder = platform.app_builder();
  builder->single_instance(on_second_launch);
  // Window state is kept only when a settings folder can be found.
  if (const auto folder = settings_folder(*home, shell->identifier))
    builder->window_state(is_main_window, *folder);
  builder->login_item(platform.login_item(shell->identifier, shell->flavour.product_name));
  // Only the first update endpoint is used; with none, the updater gets an empty view.
  builder->updater(platform.updater(
      config.updater.endpoints.empty() ? std::string_view() : config.updater.endpoints.front(),
      config.updater.pubkey, shell->identifier, shell->version));
  builder->manage(std::make_shared<UpdateState>());
  platform::Services& services = builder->services();
  services.home = home;
  if (shell->flavour.offline_desk || shell->flavour.machines_hub)
    services.keychain = platform.keychain();
  if (shell->flavour.machines_hub) {
    services.spawner = platform.spawner();
    services.port_owners = platform.port_owners();
    services.sign_in = platform.sign_in_service(hub::kSignInLabel, "Tavrin Hospital machines hub",
                                                shell->identifier);
  }
  if (shell->flavour.offline_desk) install_desk(*builder);
  builder->manage(shell);
  // Runs inside the built app, so the services checked are the app's own.
  builder->setup([shell](platform::App& app) -> Result<void, std::string> {
    if (auto present = check_services(app.services(), shell->flavour); !present) return present;
    // An opener already set on the shell is kept; otherwise outside addresses go to the desktop
    // service.
    if (!shell->opener && app.services().desktop) {
      shell->opener = [desktop = app.services().desktop](const std::string& url) {
        desktop->open_outside(url);
      };
    }
    return setup(app, shell);
  });
  builder->on_menu_event(on_menu_event);

  platform::AppConfig app_config{shell->identifier, shell->flavour.product_name, std::nullopt};
  // The single window icon is used only when its RGBA bytes are exactly 32 × 32 × 4 = 4096.
  if (identity.window_icon_rgba.size() == 32 * 32 * 4)
    app_config.window_icon = platform::Icon{
        32, 32, {identity.window_icon_rgba.begin(), identity.window_icon_rgba.end()}};
  for (const WindowIconPixels& icon : identity.window_icons)
    app_config.window_icons.push_back({icon.size, icon.size, icon.rgba});
  app_config.app_pages = app_page_resolver(config);
  // The closure holds its own copy of the configuration.
  app_config.command_allowed = [config](std::string_view c, std::string_view l, bool b) {
    return config.command_allowed(c, l, b);
  };
  auto app = builder->build(std::move(app_config));
  if (!app) fail_startup("the Tavrin desktop app could not start: " + app.error());
  (*app)->run(on_run_event);
}

}  // namespace tavrin
