/*
 * Reads and writes the zoom preference file, builds the application menu and handles its events.
 * The zoom is stored as JSON, read back either as an object with a "zoom" member or as a
 * one-element array, and clamped to the range 0.5 to 2.0. apply_zoom steps the zoom held in the
 * Shell state, applies it to the windows showing allowed pages and saves it. build_app_menu
 * installs the menu and hands back the Open at Login check item, so that switch_login_item can
 * later change its check mark. on_menu_event dispatches on the item id and needs the Shell state
 * to be registered before any event arrives.
 */
#include "core/app_menu.h"
#include "core/settings_folder.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "core/hub/start.h"
#include "core/hub_flows.h"
#include "core/hub_window.h"
#include "core/launcher.h"
#include "core/state/backend.h"
#include "core/state/policy.h"
#include "core/updates.h"
#include "core/windows.h"
#include "nlohmann/json.hpp"
#include "shell/services.h"
#include "url/url.h"
#include "util/fs.h"
#include "util/json_reader.h"

namespace tavrin {
namespace {

constexpr std::string_view kPrefsFile = "preferences.json";

// Reads one JSON number into out as a double; on a read error the error is passed up and out is
// left as it was.
json::Res<Ok> number_into(json::Reader& r, std::optional<double>& out) {
  auto n = r.read_number();
  if (!n) return unexpected(n.error());
  out = n->as_double();
  return Ok{};
}

// Two shapes are accepted: an array holding exactly one number, such as [1.25], or an object whose
// "zoom" member is read through json::read_members. Any shape or read error gives no zoom.
std::optional<double> read_zoom_record(json::Reader& r) {
  std::optional<double> zoom;
  if (r.peek() == json::Kind::Array) {
    if (!r.begin_array()) return std::nullopt;
    auto more = r.has_element();
    // An empty array, or a failed read, gives no zoom.
    if (!more || !*more) return std::nullopt;
    if (!number_into(r, zoom)) return std::nullopt;
    auto end = r.has_element();
    // A second element makes the record invalid, so [1, 2] is refused.
    if (!end || *end) return std::nullopt;
    return zoom;
  }
  const json::Member members[] = {
      {"zoom", [&zoom](json::Reader& rd) { return number_into(rd, zoom); }, true}};
  if (!json::read_members(r, members, json::Repeated::RefuseKnown)) return std::nullopt;
  // When read_members succeeds but no zoom member set the value, the result is still empty.
  return zoom;
}

}  // namespace

// Never returns a non-finite value: a refused record gives nothing, and any number read is mapped
// into 0.5 to 2.0.
std::optional<double> read_prefs(std::string_view bytes) {
  json::Reader r(bytes);
  auto zoom = read_zoom_record(r);
  // Bytes left after the record make the whole file count as no zoom.
  if (!zoom || !r.expect_end()) return std::nullopt;
  // A non-finite number falls back to 1.0; any other is clamped, so 3.0 becomes 2.0 and 0.1
  // becomes 0.5.
  if (!std::isfinite(*zoom)) return 1.0;
  if (*zoom < 0.5) return 0.5;
  if (*zoom > 2.0) return 2.0;
  return zoom;
}

// Writes the zoom in fixed notation with at least one decimal, so 2 becomes "2.0" and 1.25 stays
// "1.25"; a non-finite zoom is written as null.
std::string prefs_text(double zoom) {
  std::string number = "null";
  if (std::isfinite(zoom)) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, zoom, std::chars_format::fixed);
    number.assign(buf, r.ptr);
    if (number.find('.') == std::string::npos) number += ".0";
  }
  return "{\n  \"zoom\": " + number + "\n}";
}

// A missing settings folder, an unreadable file or a refused record all give the default zoom of
// 1.0.
double load_prefs(const platform::HomeFolders& home, std::string_view identifier) {
  const auto folder = settings_folder(home, identifier);
  if (!folder) return 1.0;
  const auto bytes = fs::read_file(fs::join(*folder, kPrefsFile));
  if (!bytes) return 1.0;
  return read_prefs(*bytes).value_or(1.0);
}

// Failures to create the folder or write the file are ignored, so the zoom is then simply not
// kept.
void save_prefs(const platform::HomeFolders& home, std::string_view identifier, double zoom) {
  const auto folder = settings_folder(home, identifier);
  if (!folder) return;
  (void)fs::create_dir_all(*folder, 0777);
  (void)fs::write_file(fs::join(*folder, kPrefsFile), prefs_text(zoom));
}

// Zoom in returns the first step in ZOOM_STEPS that lies more than kZoomTolerance above current,
// and 2.0 if there is none. Zoom out scans the steps from the back for the first one more than
// kZoomTolerance below current, and returns 0.5 if there is none. Any other id leaves current
// unchanged.
double step_zoom(std::string_view id, double current) {
  if (id == "zoom-in") {
    for (const double s : ZOOM_STEPS)
      if (s > current + kZoomTolerance) return s;
    return 2.0;
  }
  if (id == "zoom-out") {
    for (auto it = ZOOM_STEPS.rbegin(); it != ZOOM_STEPS.rend(); ++it)
      if (*it < current - kZoomTolerance) return *it;
    return 0.5;
  }
  if (id == "zoom-reset") return 1.0;
  return current;
}

// Gives an empty string when the website address does not parse or has no host.
std::string website_host(const Catalogue& catalogue) {
  auto u = url::parse(catalogue.website_url);
  return u && u->host() ? *u->host() : std::string();
}

// A leading "mailto:" is removed, so only the address itself appears inside the parentheses.
std::string support_item_text(const Catalogue& catalogue, Edition edition) {
  std::string mail = catalogue.support_url;
  if (mail.rfind("mailto:", 0) == 0) mail.erase(0, 7);
  return std::string(edition == Edition::Eska ? "Tavrin Eska Support (" : "Tavrin Support (") +
         mail + ")";
}

// The Network edition gets a fixed label. The others name the website host, which is empty when
// the address cannot be parsed.
std::string website_item_text(const Catalogue& catalogue, Edition edition) {
  if (edition == Edition::Network) return "Tavrin Website";
  return "Tavrin Eska on " + website_host(catalogue);
}

// The ids given to M::item and M::check here are the same strings on_menu_event dispatches on.
std::vector<platform::MenuItemSpec> app_menu_items(const Shell& shell, bool open_at_login) {
  using M = platform::MenuItemSpec;
  using R = M::Role;
  const Edition edition = shell.flavour.edition;
  return {
      M::submenu(shell.flavour.product_name,
                 {M::predefined(R::About), M::item("check-updates", "Check for Updates\u2026"),
                  M::separator(), M::check("autostart", "Open at Login", open_at_login),
                  M::separator(), M::predefined(R::Services), M::separator(),
                  M::predefined(R::Hide), M::predefined(R::HideOthers), M::predefined(R::ShowAll),
                  M::separator(), M::predefined(R::Quit)}),
      M::submenu("File", {M::item("print", "Print\u2026", "CmdOrCtrl+P"), M::separator(),
                          M::predefined(R::CloseWindow)}),
      M::submenu("Edit", {M::predefined(R::Undo), M::predefined(R::Redo), M::separator(),
                          M::predefined(R::Cut), M::predefined(R::Copy), M::predefined(R::Paste),
                          M::predefined(R::SelectAll)}),
      M::submenu("View", {M::item("reload", "Reload", "CmdOrCtrl+R"), M::separator(),
                          M::item("zoom-reset", "Actual Size", "CmdOrCtrl+0"),
                          M::item("zoom-in", "Zoom In", "CmdOrCtrl+="),
                          M::item("zoom-out", "Zoom Out", "CmdOrCtrl+-"), M::separator(),
                          M::predefined(R::Fullscreen)}),
      M::submenu("Window", {M::predefined(R::Minimize), M::predefined(R::Maximize), M::separator(),
                            M::predefined(R::BringAllToFront)}),
      M::submenu("Help", {M::item("support", support_item_text(shell.catalogue, edition)),
                          M::item("website", website_item_text(shell.catalogue, edition))}),
  };
}

// Returns the item whose id is "autostart" so that its check mark can be changed later; a menu
// without that item is reported as an error.
Result<std::shared_ptr<platform::MenuItem>, std::string> build_app_menu(
    platform::App& app, const platform::About& about, bool open_at_login, const Shell& shell) {
  auto items = app.services().menu_bar->set_menu_bar(app_menu_items(shell, open_at_login), about);
  if (!items) return unexpected(items.error());
  for (auto& [id, item] : *items)
    if (id == "autostart") return item;
  return unexpected("the menu has no Open at Login item");
}

// Prefers the first focused window in label order and otherwise falls back to the window labelled
// "main".
std::shared_ptr<platform::Window> target_window(platform::App& app) {
  for (const std::string& label : app.window_labels()) {
    const auto w = app.window(label);
    if (!w) continue;
    const auto focused = w->is_focused();
    if (focused && *focused) return w;
  }
  return app.window("main");
}

void apply_zoom(platform::App& app, std::string_view id) {
  Shell& shell = app.state<Shell>();
  // The new zoom is stepped and stored in one call, so the value applied to windows and the value
  // saved are the same.
  const double zoom = shell.zoom.with([&](double& z) { return z = step_zoom(id, z); });
  for (const std::string& label : app.window_labels()) {
    const auto w = app.window(label);
    if (!w) continue;
    const auto address = w->url();
    if (!address) continue;
    const auto u = url::parse(*address);
    // Only windows on an allowed origin or on the launcher are zoomed; other pages keep their own
    // zoom.
    if (u && (is_allowed_origin(shell.policy.allowed_origins, *u) || is_launcher(*u)))
      (void)w->set_zoom(zoom);
  }
  save_prefs(*app.services().home, shell.identifier, zoom);
}

// Flips the login item, then reads its state back instead of trusting the call, so the check mark
// shows the real result; a state that cannot be read counts as off.
void switch_login_item(platform::App& app) {
  const auto& item = app.services().login_item;
  const auto enabled = item->is_enabled();
  if (enabled && *enabled) {
    (void)item->disable();
  } else {
    (void)item->enable();
  }
  const auto after = item->is_enabled();
  const bool now = after && *after;
  app.state<Shell>().autostart_item.with([&](std::shared_ptr<platform::MenuItem>& check) {
    if (check) (void)check->set_checked(now);
  });
}

// On an allowed page, a script sends an uncached HEAD request for the manifest. If it succeeds the
// page reloads; if the request fails the page is replaced by the offline start address. Other
// pages, and a failed eval, get a plain reload instead.
void reload_via_launcher(platform::Window& window, const Shell& shell) {
  const auto address = window.url();
  if (!address) return;
  const auto u = url::parse(*address);
  if (!u || !is_allowed_origin(shell.policy.allowed_origins, *u)) {
    (void)window.reload();
    return;
  }
  const std::string launcher = offline_start_address(shell, *u);
  // Dumping the launcher address as JSON quotes and escapes it, so it works as a JavaScript string
  // literal.
  const std::string script =
      "(function(){var l=" + nlohmann::json(launcher).dump() +
      ";fetch(location.origin+'/manifest.webmanifest?desktop-check='+Date.now(),"
      "{method:'HEAD',cache:'no-store',credentials:'omit'})"
      ".then(function(){location.reload();},function(){location.replace(l);});})();";
  if (!window.eval_js(script)) (void)window.reload();
}

void on_menu_event(platform::App& app, std::string_view id) {
  // Menu events must not arrive before the Shell state is registered; if they do, the process
  // aborts.
  const auto shell = app.try_state<Shell>();
  if (!shell) std::abort();
  const auto open_catalogue_url = [&](const std::string& text) {
    if (const auto u = url::parse(text)) open_externally(*shell, *u);
  };
  // Any id not listed below is ignored.
  if (id == "print") {
    if (const auto w = target_window(app)) (void)w->print();
  } else if (id == "reload") {
    if (const auto w = target_window(app)) reload_via_launcher(*w, *shell);
  } else if (id == "zoom-in" || id == "zoom-out" || id == "zoom-reset") {
    apply_zoom(app, id);
  } else if (id == "support") {
    open_catalogue_url(shell->catalogue.support_url);
  } else if (id == "website") {
    open_catalogue_url(shell->catalogue.website_url);
  } else if (id == "autostart") {
    switch_login_item(app);
  } else if (id == "check-updates") {
    (void)app.tasks().spawn([&app] { manual_update_check(app); });
  } else if (id == "hub-open") {
    hub::retry_hub_start(app);  // a start that failed is tried again when the person asks
    hub::open_hub_window(app, shell, std::nullopt);
  } else if (id == "hub-open-app") {
    show_main_window(app);
  } else if (id == "hub-turn-off") {
    (void)app.tasks().spawn([&app] { hub::turn_off_hub(app); });
  } else if (id == "hub-quit") {
    (void)app.tasks().spawn([&app] { hub::quit_hub(app); });
  }
}

}  // namespace tavrin
