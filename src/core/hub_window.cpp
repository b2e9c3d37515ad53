#include "core/hub_window.h"

#include <memory>
#include <utility>

#include "core/hub/hub_record.h"
#include "core/launcher.h"
#include "core/navigation_guard.h"
#include "shell/services.h"
#include "url/url.h"
#include "util/tcp_probe.h"

namespace tavrin::hub {
namespace {

constexpr platform::Size kHubWindowSize{1100, 820};
constexpr platform::Size kHubWindowMinSize{560, 480};

void keep_code(platform::App& app, std::string code) {
  // No hub in this flavour: the code has nowhere to go.
  if (const auto hub = app.try_state<Hub>())
    keep_pairing_code(*hub, stamp_pairing_code(*hub, std::move(code)));
}

// The hub page on the loopback address, the one the port check is about.
bool is_hub_page(const url::Url& u) {
  return u.scheme() == "http" && u.host() == std::optional<std::string>("127.0.0.1") &&
         u.port() == kHubPagePort;
}

bool shows_hub_page(platform::Window& window) {
  const auto address = window.url();
  if (!address) return false;
  const auto u = url::parse(*address);
  return u && is_hub_page(*u);
}

}  // namespace

std::string hub_page_address() { return "http://127.0.0.1:" + std::to_string(kHubPagePort) + "/"; }

std::string hub_window_title(std::string_view product_name) {
  return "Machines hub \u2014 " + std::string(product_name);
}

void open_hub_window(platform::App& app, const std::shared_ptr<Shell>& shell,
                     std::optional<std::string> code) {
  if (code) keep_code(app, std::move(*code));
  if (const auto window = app.window(kHubWindowLabel)) {
    (void)window->unminimize();
    (void)window->show();
    (void)window->set_focus();
    // The code goes only into a page loaded from now on.
    const auto hub = app.try_state<Hub>();
    if (hub && hub->pending_code.get().code) (void)window->navigate(hub_page_address());
    return;
  }
  const auto hub = app.try_state<Hub>();
  const std::optional<std::uint64_t> epoch =
      hub ? std::optional<std::uint64_t>(hub->epoch.load()) : std::nullopt;
  (void)app.tasks().spawn([&app, shell, title = hub_window_title(shell->flavour.product_name),
                           address = hub_page_address(), agent = user_agent(shell->version),
                           epoch]() mutable {
    build_hub_window(app, shell, std::move(title), std::move(address), std::move(agent), epoch);
  });
}

platform::WindowSpec hub_window_spec(platform::App& app, const std::shared_ptr<Shell>& shell,
                                     std::string title, std::string address,
                                     std::string user_agent) {
  platform::WindowSpec params;
  params.label = std::string(kHubWindowLabel);
  params.url = std::move(address);
  params.title = std::move(title);
  params.inner_size = kHubWindowSize;
  params.min_inner_size = kHubWindowMinSize;
  params.user_agent = std::move(user_agent);
  // This window's own account of where its page came from.
  const auto page = std::make_shared<FreshHubPage>();
  params.on_navigation =
      [&app, page,
       guard = navigation_handler(app, shell, std::string(kHubWindowLabel), WindowKind::HubWindow)](
          platform::Window& window, const platform::NavigationRequest& request) {
        const platform::NavigationVerdict verdict = guard(window, request);
        // Asked before WebKit sends the request: the port as it is when the page is fetched.
        if (verdict == platform::NavigationVerdict::Use && request.parsed &&
            is_hub_page(*request.parsed))
          page->allowed(hub_page_holder(app));
        return verdict;
      };
  params.on_new_window = [](platform::Window&, const platform::NewWindowRequest&) {
    return std::optional<platform::WindowSpec>();
  };
  params.on_download = [](platform::Window&, platform::DownloadEvent&) { return false; };
  params.on_page_load = [&app, page](platform::Window& window, const platform::PageLoad& load) {
    switch (load.stage) {
      case platform::PageLoad::Stage::Started:
        page->started();
        break;
      case platform::PageLoad::Stage::Committed:
        page->committed();
        break;
      case platform::PageLoad::Stage::Finished:
        // The web view's error page is not the hub page: the code waits for a page that loaded.
        if (!load.failed) inject_pairing_code(app, window, *page);
        break;
    }
  };
  params.keeps_no_data = true;
  return params;
}

void build_hub_window(platform::App& app, const std::shared_ptr<Shell>& shell, std::string title,
                      std::string address, std::string user_agent,
                      std::optional<std::uint64_t> epoch) {
  const auto hub = app.try_state<Hub>();
  // Turned off or quit since the window was asked for: nothing of the hub may appear.
  const auto dropped = [hub, epoch] { return hub && epoch && hub->epoch.load() != *epoch; };
  // Built whether the page answered or not; a refused job waits for nothing.
  (void)app.tasks().run_blocking([&dropped] { return wait_for_hub_page(dropped); });
  // Checked on the main thread, where turning off closes the window: a window built before
  // that is closed by it, one asked for after is not built.
  std::optional<Result<std::shared_ptr<platform::Window>, std::string>> built;
  const auto build = [&] {
    if (dropped()) return;
    built = app.build_window(
        hub_window_spec(app, shell, std::move(title), std::move(address), std::move(user_agent)));
  };
  if (!app.run_on_main(build)) return;
  // A window that cannot be built (another build took the label meanwhile) shows nothing; the
  // pending code waits for a later page load.
  if (built && *built) (void)(**built)->set_focus();
}

bool wait_for_port(std::uint16_t port, int attempts, std::chrono::milliseconds timeout,
                   std::chrono::milliseconds pause, Clock& clock,
                   const std::function<bool()>& give_up) {
  for (int i = 0; i < attempts; ++i) {
    if (give_up && give_up()) return false;
    if (loopback_port_accepts(port, timeout)) return true;
    clock.sleep_for(pause);
  }
  return false;
}

bool wait_for_hub_page(const std::function<bool()>& give_up) {
  return wait_for_port(kHubPagePort, kHubPageAttempts, kHubPageTimeout, kHubPagePause,
                       steady_clock(), give_up);
}

std::optional<HubPageHolder> hub_page_holder(platform::App& app) {
  const auto hub = app.try_state<Hub>();
  if (!hub) return std::nullopt;
  const auto status = running_hub_status(*hub);
  if (!status || !status->agent_pid) return std::nullopt;
  const auto& owners = app.services().port_owners;
  if (!owners) return std::nullopt;
  auto listeners = owners->loopback_port_held_by_group(kHubPagePort, *status->agent_pid);
  if (!listeners) return std::nullopt;
  return HubPageHolder{*status->agent_pid, std::move(*listeners)};
}

void FreshHubPage::allowed(const std::optional<HubPageHolder>& holder) {
  if (!holder || (asked_ && holder_ != holder)) mixed_ = true;
  if (!asked_) holder_ = holder;
  asked_ = true;
}

void FreshHubPage::started() {
  loading_ = asked_ && !mixed_ ? holder_ : std::nullopt;
  asked_ = false;
  mixed_ = false;
  holder_.reset();
}

void FreshHubPage::committed() { shown_ = std::exchange(loading_, std::nullopt); }

bool FreshHubPage::may_take_code(const std::optional<HubPageHolder>& now) const {
  return shown_ && now && *shown_ == *now;
}

std::string pairing_code_script(std::string_view code) {
  return "(function(){var e=document.querySelector('input[name=\"code\"]');if(!e)return;"
         "e.value='" +
         std::string(code) + "';e.focus();e.scrollIntoView({block:'center'});})();";
}

void inject_pairing_code(platform::App& app, platform::Window& window, const FreshHubPage& page) {
  const auto hub = app.try_state<Hub>();
  if (!hub) return;
  // Whatever else answers on the port, or answered there before, gets no code; it stays for
  // the agent's page.
  if (!hub->pending_code.get().code || !shows_hub_page(window) ||
      !page.may_take_code(hub_page_holder(app)))
    return;
  const auto code = take_pairing_code(*hub);
  if (!code) return;
  (void)window.eval_js(pairing_code_script(*code));
}

}  // namespace tavrin::hub
