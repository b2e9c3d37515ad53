#include "core/hub_window.h"

#include <utility>

#include "core/guard.h"
#include "core/hub/state.h"
#include "core/launcher.h"
#include "util/tcp_probe.h"

namespace tavrin::hub {
namespace {

constexpr shell::Size kHubWindowSize{1100, 820};
constexpr shell::Size kHubWindowMinSize{560, 480};

void keep_code(shell::App& app, std::string code) {
  // No hub in this flavour: the code has nowhere to go.
  if (const auto hub = app.try_state<Hub>()) hub->pending_code.set(std::move(code));
}

}  // namespace

std::string hub_page_address() { return "http://127.0.0.1:" + std::to_string(kHubPagePort) + "/"; }

std::string hub_window_title(std::string_view product_name) {
  return "Machines hub \u2014 " + std::string(product_name);
}

void open_hub_window(shell::App& app, const std::shared_ptr<Shell>& shell,
                     std::optional<std::string> code) {
  if (code) keep_code(app, std::move(*code));
  if (const auto window = app.window(kHubWindowLabel)) {
    (void)window->unminimize();
    (void)window->show();
    (void)window->set_focus();
    inject_pairing_code(app, *window);
    return;
  }
  (void)app.tasks().spawn([&app, shell, title = hub_window_title(shell->flavour.product_name),
                           address = hub_page_address(),
                           agent = user_agent(shell->version)]() mutable {
    build_hub_window(app, shell, std::move(title), std::move(address), std::move(agent));
  });
}

shell::WindowSpec hub_window_spec(shell::App& app, const std::shared_ptr<Shell>& shell,
                                  std::string title, std::string address, std::string user_agent) {
  shell::WindowSpec params;
  params.label = std::string(kHubWindowLabel);
  params.url = std::move(address);
  params.title = std::move(title);
  params.inner_size = kHubWindowSize;
  params.min_inner_size = kHubWindowMinSize;
  params.user_agent = std::move(user_agent);
  params.on_navigation =
      navigation_handler(app, shell, std::string(kHubWindowLabel), WindowKind::HubWindow);
  params.on_new_window = [](shell::Window&, const shell::NewWindowRequest&) {
    return std::optional<shell::WindowSpec>();
  };
  params.on_download = [](shell::Window&, shell::DownloadEvent&) { return false; };
  params.on_page_load = [&app](shell::Window& window, const shell::PageLoad& load) {
    if (load.stage == shell::PageLoad::Stage::Finished) inject_pairing_code(app, window);
  };
  return params;
}

void build_hub_window(shell::App& app, const std::shared_ptr<Shell>& shell, std::string title,
                      std::string address, std::string user_agent) {
  // Built whether the page answered or not; a refused job waits for nothing.
  (void)app.tasks().run_blocking([] { return wait_for_hub_page(); });
  auto built = app.build_window(
      hub_window_spec(app, shell, std::move(title), std::move(address), std::move(user_agent)));
  // A window that cannot be built (another build took the label meanwhile) shows nothing; the
  // pending code waits for a later page load.
  if (built) (void)(*built)->set_focus();
}

bool wait_for_port(std::uint16_t port, int attempts, std::chrono::milliseconds timeout,
                   std::chrono::milliseconds pause, Clock& clock) {
  for (int i = 0; i < attempts; ++i) {
    if (loopback_port_accepts(port, timeout)) return true;
    clock.sleep_for(pause);
  }
  return false;
}

bool wait_for_hub_page() {
  return wait_for_port(kHubPagePort, kHubPageAttempts, kHubPageTimeout, kHubPagePause);
}

std::string pairing_code_script(std::string_view code) {
  return "(function(){var e=document.querySelector('input[name=\"code\"]');if(!e)return;"
         "e.value='" +
         std::string(code) + "';e.focus();e.scrollIntoView({block:'center'});})();";
}

void inject_pairing_code(shell::App& app, shell::Window& window) {
  const auto hub = app.try_state<Hub>();
  if (!hub) return;
  const auto code = hub->pending_code.with(
      [](std::optional<std::string>& pending) { return std::exchange(pending, std::nullopt); });
  if (!code) return;
  (void)window.eval_js(pairing_code_script(*code));
}

}  // namespace tavrin::hub
