// The main window, the builder every portal window shares, and the page-title clean-up.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <memory>
#include <vector>

#include "core/state/shell.h"
#include "shell/app.h"

namespace tavrin {

enum class LauncherMode { Start, Offline };

inline constexpr std::string_view kStartPagePath = "/index.html";

inline constexpr double kMainWidth = 1440, kMainHeight = 900;
inline constexpr double kMainMinWidth = 1024, kMainMinHeight = 700;

std::string user_agent(std::string_view version);
std::string launcher_query(std::string_view portal_origin, std::string_view product_name,
                           std::string_view route, LauncherMode mode, bool qa, bool own);
// The app-scheme address of the main window's first page.
std::string main_window_address(const Shell& shell);
// The start page in offline mode for the route of `page`, a portal page.
std::string offline_start_address(const Shell& shell, const url::Url& page);
// The window title for a page's document title.
std::string clean_page_title(const Shell& shell, std::string_view page_title);

platform::WindowSpec portal_window_builder(platform::App& app, const std::shared_ptr<Shell>& shell,
                                           std::string label, std::string address, double width,
                                           double height, double min_width, double min_height);
Result<void, std::string> create_main_window(platform::App& app,
                                             const std::shared_ptr<Shell>& shell);
void show_main_window(platform::App& app);
void on_second_launch(platform::App& app, std::vector<std::string> args, std::string cwd);
void on_main_window_event(platform::App& app, const platform::WindowEvent& event);
bool app_hub_is_running(platform::App& app);
void on_page_title(const Shell& shell, platform::Window& window, std::string_view title);
void on_page_load(const Shell& shell, platform::Window& window, const platform::PageLoad& load);
// A portal page that could not be fetched in the main window gives way to the start page in
// offline mode, never to the web view's error page; when the start page itself was opening the
// portal, it stays as it is.
platform::LoadFailedAnswer on_load_failed(const Shell& shell, const platform::Window& window,
                                          const platform::LoadFailure& failure);

}  // namespace tavrin
