// The menu bar's texts, the page zoom and the preferences file that keeps it.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <memory>
#include <vector>

#include "core/state/flavour.h"
#include "core/state/shell.h"
#include "shell/home_folders.h"
#include "shell/menu.h"

namespace tavrin {

inline constexpr std::array<double, 11> ZOOM_STEPS = {0.5, 0.67, 0.75, 0.8,  0.9, 1.0,
                                                      1.1, 1.25, 1.5,  1.75, 2.0};
inline constexpr double kZoomTolerance = 0.001;

// The zoom a preferences text holds, clamped to 0.5..2.0; none when the text is unusable.
std::optional<double> read_prefs(std::string_view bytes);
// The exact text of preferences.json for a zoom.
std::string prefs_text(double zoom);
double load_prefs(const platform::HomeFolders& home, std::string_view identifier);
void save_prefs(const platform::HomeFolders& home, std::string_view identifier, double zoom);
double step_zoom(std::string_view id, double current);

std::string support_item_text(const Catalogue& catalogue, Edition edition);
std::string website_item_text(const Catalogue& catalogue, Edition edition);
// The host name of the website address, for the About panel.
std::string website_host(const Catalogue& catalogue);

// The menu bar of the table: application, File, Edit, View, Window, Help.
std::vector<platform::MenuItemSpec> app_menu_items(const Shell& shell, bool open_at_login);
// Builds and sets the menu bar; gives the "Open at Login" item.
Result<std::shared_ptr<platform::MenuItem>, std::string> build_app_menu(
    platform::App& app, const platform::About& about, bool open_at_login, const Shell& shell);
void on_menu_event(platform::App& app, std::string_view id);
std::shared_ptr<platform::Window> target_window(platform::App& app);
void apply_zoom(platform::App& app, std::string_view id);
void switch_login_item(platform::App& app);
// Reload through the start page: a portal page reloads when its portal answers, else the
// start page takes its place in offline mode.
void reload_via_launcher(platform::Window& window, const Shell& shell);

}  // namespace tavrin
