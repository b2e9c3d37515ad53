// WebKit's navigation actions as the plain requests the window's handlers decide on.
#pragma once

#include <webkit2/webkit2.h>

#include <optional>

#include "shell/gtk/pressed_downloads.h"
#include "shell/web_view.h"

namespace tavrin::shell {

// WebKitGTK asks the same way for the main frame and for frames inside the page, without
// saying which: the request leaves `is_main_frame` open.
// `link`, when given, gets what the page script told of a download link's click that started it.
NavigationRequest navigation_request(WebKitNavigationAction* action,
                                     std::optional<DownloadLinkClick>* link = nullptr);
// Size and place are not known yet when WebKit asks (see WebWindow's ready-to-show).
NewWindowRequest new_window_request(WebKitNavigationAction* action);

// A link to a blob: or data: address. `<a download>` of such an address reaches the shell only
// as this navigation (WebKit turns a used one into a download by itself), so one that the
// navigation handler will not load is handed to the download handler instead, which decides
// on downloads; nothing of it loads in the page either way.
bool is_in_page_data_link(const NavigationRequest& request);

}  // namespace tavrin::shell
