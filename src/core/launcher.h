// The main window, the builder every portal window shares, and the page-title clean-up.
#pragma once

#include <string>
#include <string_view>

#include "core/lib.h"

namespace tavrin {

enum class LauncherMode { Start, Offline };

inline constexpr double kMainWidth = 1440, kMainHeight = 900;
inline constexpr double kMainMinWidth = 1024, kMainMinHeight = 700;

std::string user_agent(std::string_view version);
std::string launcher_query(std::string_view portal_origin, std::string_view product_name,
                           std::string_view route, LauncherMode mode, bool qa, bool own);
// The app-scheme address of the main window's first page.
std::string main_window_address(const Shell& shell);
// The window title for a page's document title.
std::string clean_page_title(const Shell& shell, std::string_view page_title);

}  // namespace tavrin
