/*
 * Builds the portal windows and runs the main window's life. The address helpers produce the user
 * agent, the launcher query and the start-page addresses. portal_window_builder gives every portal
 * window one spec whose callbacks send navigation, new windows, page loads, titles, load failures
 * and downloads to the handlers here and elsewhere. create_main_window builds the main window
 * hidden and centred, then shows and focuses it. The window's Destroyed event either keeps the app
 * alive as an accessory while the hub runs, or exits.
 */
#include "core/launcher.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/downloads.h"
#include "core/hub/start.h"
#include "core/navigation_guard.h"
#include "core/windows.h"

#include "core/state/policy.h"
#include "core/state/white_space.h"
#include "url/form_urlencoded.h"
#include "util/utf8.h"

namespace tavrin {
namespace {

// Code points that clean_page_title drops; the three ranges are inclusive, and U+FEFF is tested
// alone.
bool is_invisible_mark(char32_t c) {
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) ||
         (c >= 0x200B && c <= 0x200F) || c == 0xFEFF;
}

}  // namespace

// A fixed prefix with the version appended unchanged, so "1.4" ends the string with
// "TavrinDesktop/1.4".
std::string user_agent(std::string_view version) {
  return "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like "
         "Gecko) TavrinDesktop/" +
         std::string(version);
}

// Keys always come in the order portal, name, path, mode; qa and own are added only when true,
// each as "1". So Offline mode with own set ends in "&mode=offline&own=1".
std::string launcher_query(std::string_view portal_origin, std::string_view product_name,
                           std::string_view route, LauncherMode mode, bool qa, bool own) {
  std::vector<std::pair<std::string, std::string>> pairs = {
      {"portal", std::string(portal_origin)},
      {"name", std::string(product_name)},
      {"path", std::string(route)},
      {"mode", mode == LauncherMode::Start ? "start" : "offline"},
  };
  if (qa) pairs.emplace_back("qa", "1");
  if (own) pairs.emplace_back("own", "1");
  return url::form_urlencoded_serialize(pairs);
}

std::string main_window_address(const Shell& shell) {
  // own is true only for an on-premises backend.
  const std::string query =
      launcher_query(shell.portal_origin, shell.flavour.product_name, shell.start_path,
                     LauncherMode::Start, shell.qa, shell.backend == BackendKind::OnPremises);
  // shell.asking picks choose.html instead of index.html; both pages take the same query.
  return std::string(kAppScheme) + "://localhost/" + (shell.asking ? "choose.html" : "index.html") +
         "?" + query;
}

std::string offline_start_address(const Shell& shell, const url::Url& page) {
  // kStartPagePath already begins with a slash, and route_key of the failed page becomes the path
  // parameter.
  return std::string(kAppScheme) + "://localhost" + std::string(kStartPagePath) + "?" +
         launcher_query(shell.portal_origin, shell.flavour.product_name, route_key(page),
                        LauncherMode::Offline, shell.qa, shell.backend == BackendKind::OnPremises);
}

std::string clean_page_title(const Shell& shell, std::string_view page_title) {
  const std::string& product = shell.flavour.product_name;
  // A Network backend always shows the bare product name, whatever the page says.
  if (shell.backend == BackendKind::Network) return product;
  // White space is collapsed before the marks go, so a mark between two spaces leaves both.
  std::u32string joined;
  bool pending_space = false;
  // Invalid UTF-8 is replaced first, so every step below works on whole code points.
  for (const char32_t c : utf8_to_utf32(utf8_with_replacement(page_title))) {
    if (text::is_white_space(c)) {
      // A space is owed only once something has been kept, so leading white space vanishes;
      // trailing white space is never written, because the space is pushed only before a following
      // character.
      pending_space = !joined.empty();
      continue;
    }
    if (pending_space) joined.push_back(U' ');
    pending_space = false;
    joined.push_back(c);
  }
  std::u32string kept;
  for (const char32_t c : joined)
    if (!is_invisible_mark(c)) kept.push_back(c);
  // The cut counts code points, not bytes, so the UTF-8 produced from it stays whole.
  if (kept.size() > 80) kept.resize(80);
  const std::string result(text::trim(utf32_to_utf8(kept)));
  // An empty result, or any title containing "://", falls back to the product name.
  if (result.empty() || result.find("://") != std::string::npos) return product;
  return result;
}

platform::WindowSpec portal_window_builder(platform::App& app, const std::shared_ptr<Shell>& shell,
                                           std::string label, std::string address, double width,
                                           double height, double min_width, double min_height) {
  platform::WindowSpec params;
  params.label = std::move(label);
  params.url = std::move(address);
  params.title = shell->flavour.product_name;
  params.inner_size = {width, height};
  params.min_inner_size = platform::Size{min_width, min_height};
  params.user_agent = user_agent(shell->version);
  // Reads params.label, because label was moved into it two lines up.
  params.on_navigation = navigation_handler(app, shell, params.label, WindowKind::Portal);
  // The callbacks hold the Shell through shared pointers, but hold app by reference, so the App
  // must outlive every window built from this spec.
  params.on_new_window = [&app, shell](platform::Window&, const platform::NewWindowRequest& r) {
    return on_new_window(app, shell, r);
  };
  params.on_page_load = [shell](platform::Window& w, const platform::PageLoad& l) {
    on_page_load(*shell, w, l);
  };
  params.on_load_failed = [shell](platform::Window& w, const platform::LoadFailure& f) {
    return on_load_failed(*shell, w, f);
  };
  params.on_page_title = [shell](platform::Window& w, std::string_view t) {
    on_page_title(*shell, w, t);
  };
  params.on_download = download_handler(app, shell);
  return params;
}

Result<void, std::string> create_main_window(platform::App& app,
                                             const std::shared_ptr<Shell>& shell) {
  platform::WindowSpec params =
      portal_window_builder(app, shell, "main", main_window_address(*shell), kMainWidth,
                            kMainHeight, kMainMinWidth, kMainMinHeight);
  // The window starts hidden and is shown explicitly, so a failure to show becomes this function's
  // error.
  params.visible = false;
  params.centered = true;
  auto window = app.build_window(std::move(params));
  if (!window) return unexpected(window.error());
  const auto shown = (*window)->show();
  const auto focused = (*window)->set_focus();
  // Both show and focus are tried before either result is checked; if both fail, the show error is
  // the one returned.
  if (!shown) return shown;
  if (!focused) return focused;
  (void)app.set_activation_policy(platform::ActivationPolicy::Regular);
  (void)(*window)->on_window_event(
      [&app](const platform::WindowEvent& e) { on_main_window_event(app, e); });
  return Ok{};
}

void show_main_window(platform::App& app) {
  if (const auto main = app.window("main")) {
    (void)main->unminimize();
    (void)main->show();
    (void)main->set_focus();
    return;
  }
  const auto shell = app.try_state<Shell>();
  // Without Shell state no window can be built, so the process aborts rather than carrying on
  // without a main window.
  if (!shell) std::abort();
  (void)create_main_window(app, shell);
}

bool app_hub_is_running(platform::App& app) { return hub::app_hub_is_running(app); }

void on_second_launch(platform::App& app, std::vector<std::string> args, std::string /*cwd*/) {
  // An exact "--hub" anywhere in the arguments only starts the hub and never brings up the main
  // window; the working directory is not used.
  if (std::find(args.begin(), args.end(), "--hub") != args.end()) {
    // A launch at sign-in, as at the first launch: nobody may be there to answer the keychain.
    (void)hub::start_hub_if_enabled(app, hub::kKeyWaitAtLaunch);
    return;
  }
  show_main_window(app);
}

void on_main_window_event(platform::App& app, const platform::WindowEvent& event) {
  // Only destruction matters: with the hub running, the app lives on as an accessory; otherwise it
  // exits with status 0.
  if (event.kind != platform::WindowEvent::Kind::Destroyed) return;
  if (app_hub_is_running(app)) {
    (void)app.set_activation_policy(platform::ActivationPolicy::Accessory);
    return;
  }
  app.exit(0);
}

void on_page_title(const Shell& shell, platform::Window& window, std::string_view title) {
  (void)window.set_title(clean_page_title(shell, title));
}

void on_page_load(const Shell& shell, platform::Window& window, const platform::PageLoad& load) {
  // Only finished loads on allowed origins get the stored zoom.
  if (load.stage != platform::PageLoad::Stage::Finished) return;
  const auto u = url::parse(load.url);
  if (!u || !is_allowed_origin(shell.policy.allowed_origins, *u)) return;
  const double zoom = shell.zoom.get();
  // A zoom within epsilon of 1.0 is left alone, so the default never triggers a set_zoom call.
  if (std::fabs(zoom - 1.0) > std::numeric_limits<double>::epsilon()) (void)window.set_zoom(zoom);
}

platform::LoadFailedAnswer on_load_failed(const Shell& shell, const platform::Window& window,
                                          const platform::LoadFailure& failure) {
  using Answer = platform::LoadFailedAnswer;
  // Other windows, non-network failures and disallowed origins all get the default, empty answer.
  if (window.label() != "main" || failure.cause != platform::LoadFailure::Cause::Network) return {};
  const auto u = url::parse(failure.url);
  if (!u || !is_allowed_origin(shell.policy.allowed_origins, *u)) return {};
  // The start page that tried to open the portal stays: its own back-off goes on from the step
  // it is at, where a fresh start page would begin again at the first.
  if (const auto showing = url::parse(failure.showing);
      showing && is_launcher(*showing) && showing->path() == kStartPagePath)
    return {Answer::Kind::KeepShowing, {}};
  // Any other page of an allowed origin is replaced by the offline start page for that page's
  // route.
  return {Answer::Kind::Load, offline_start_address(shell, *u)};
}

}  // namespace tavrin
