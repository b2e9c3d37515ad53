#include "core/startup/startup.h"
#include "core/folders.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/app_scheme.h"
#include "core/hub/signin.h"
#include "core/launcher.h"
#include "core/menu.h"
#include "core/startup/setup.h"
#include "core/updates.h"
#include "shell/desktop.h"
#include "shell/dialog.h"
#include "shell/keychain.h"
#include "shell/menu.h"
#include "shell/platform.h"
#include "shell/sign_in_service.h"
#include "shell/tray.h"

namespace tavrin {

namespace {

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
  ConfigJob job{&identity, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kConfigStack);
  pthread_t thread;
  const int err = pthread_create(&thread, &attr, build_config_thread, &job);
  pthread_attr_destroy(&attr);
  if (err != 0)
    fail_startup("unable to create thread with 8MiB stack: " + std::string(std::strerror(err)) +
                 " (os error " + std::to_string(err) + ")");
  pthread_setname_np(thread, "app-config");
  pthread_join(thread, nullptr);
  if (!job.result || !*job.result)
    fail_startup(job.result ? job.result->error() : "no configuration");
  return std::move(**job.result);
}

template <typename T>
void note_missing(shell::App& app, bool needed, std::string_view name, std::string& missing) {
  if (!needed || app.try_state<T>()) return;
  missing += missing.empty() ? " " : ", ";
  missing += name;
}

// Every platform service the flavour's features use, present before setup runs: a missing one
// is a start-up error, never a feature that quietly does nothing.
Result<void, std::string> require_services(shell::App& app, const Shell& shell) {
  const bool hub = shell.flavour.machines_hub;
  std::string missing;
  note_missing<shell::MenuBar>(app, true, "menu bar", missing);
  note_missing<shell::Dialogs>(app, true, "dialogs", missing);
  note_missing<shell::Desktop>(app, true, "desktop", missing);
  note_missing<shell::TrayFactory>(app, hub, "tray", missing);
  note_missing<shell::SignInService>(app, hub, "sign-in service", missing);
  note_missing<shell::Keychain>(app, hub || shell.flavour.offline_desk, "keychain", missing);
  if (missing.empty()) return Ok{};
  return unexpected("the platform lacks" + missing);
}

}  // namespace

void fail_startup(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::abort();
}

Result<std::shared_ptr<Shell>> prepare_shell(const AppConfig& config,
                                             std::string_view catalogue_text,
                                             const std::vector<std::string>& args) {
  auto catalogue = parse_catalogue(catalogue_text);
  if (!catalogue) return unexpected("tavrin-desktop/flavours.json is valid: " + catalogue.error());
  const std::string identifier(config.identity.identifier);
  auto flavour = select_flavour(*catalogue, identifier);
  if (!flavour) return unexpected("no flavour in flavours.json has the identifier " + identifier);
  const TargetChoice choice =
      choose_target(*flavour, read_stored_choice(settings_folder(identifier)));
  flavour->product_name = choice.target.product_name;
  auto start = url::parse(choice.target.start_url);
  if (!start) return unexpected("the flavour's start URL is valid: " + start.error());
  auto policy = build_policy(*flavour, *catalogue, choice.target, choice.asking);
  if (!policy)
    return unexpected("the flavour's navigation policy is valid: " + debug_quoted(policy.error()));

  auto shell = std::make_shared<Shell>();
  shell->hub_launch = hub_launch_requested(*flavour, args);
  shell->flavour = std::move(*flavour);
  shell->catalogue = std::move(*catalogue);
  shell->policy = std::move(*policy);
  shell->portal_origin = start->origin().ascii_serialization();
  shell->start_path = route_key(*start);
  shell->version = std::string(config.identity.version);
  shell->identifier = identifier;
  shell->asking = choice.asking;
  shell->backend = choice.target.backend;
  return shell;
}

void run_app(shell::Platform& platform, const BuildIdentity& identity,
             std::vector<std::string> args, std::string_view catalogue_text) {
  const AppConfig config = build_config_on_thread(identity);
  auto prepared = prepare_shell(config, catalogue_text, args);
  if (!prepared) fail_startup(prepared.error());
  const std::shared_ptr<Shell> shell = *prepared;

  auto builder = platform.app_builder();
  builder->single_instance(on_second_launch);
  if (const auto folder = settings_folder(shell->identifier))
    builder->window_state(is_main_window, *folder);
  builder->login_item(platform.login_item(shell->identifier, shell->flavour.product_name));
  builder->updater(platform.updater(
      config.updater.endpoints.empty() ? std::string_view() : config.updater.endpoints.front(),
      config.updater.pubkey, shell->identifier, shell->version));
  builder->manage(std::make_shared<UpdateState>());
  if (shell->flavour.offline_desk || shell->flavour.machines_hub)
    builder->manage(platform.keychain());
  if (shell->flavour.machines_hub)
    builder->manage(platform.sign_in_service(hub::kSignInLabel, "Tavrin Hospital machines hub",
                                             shell->identifier));
  if (shell->flavour.offline_desk) install_desk(*builder);
  builder->manage(shell);
  builder->setup([shell](shell::App& app) -> Result<void, std::string> {
    if (auto present = require_services(app, *shell); !present) return present;
    return setup(app, shell);
  });
  builder->on_menu_event(on_menu_event);

  shell::AppConfig app_config{shell->identifier, shell->flavour.product_name, std::nullopt};
  if (identity.window_icon_rgba.size() == 32 * 32 * 4)
    app_config.window_icon =
        shell::Icon{32, 32, {identity.window_icon_rgba.begin(), identity.window_icon_rgba.end()}};
  app_config.window_icon_png.assign(identity.window_icon_png.begin(),
                                    identity.window_icon_png.end());
  app_config.app_pages = app_page_resolver(config);
  app_config.command_allowed = [config](std::string_view c, std::string_view l, bool b) {
    return config.command_allowed(c, l, b);
  };
  auto app = builder->build(std::move(app_config));
  if (!app) fail_startup("the Tavrin desktop app could not start: " + app.error());
  (*app)->run(on_run_event);
}

}  // namespace tavrin
