// WebKit's navigation actions as the plain requests the window's handlers decide on.
#pragma once

#include <webkit2/webkit2.h>

#include <optional>

#include "shell/gtk/pressed_downloads.h"
#include "shell/web_view.h"

namespace tavrin::platform {

// A plain copy of what WebKit says of the action. WebKitGTK asks the same way for the main
// frame and for frames inside the page, without saying which. What only the page scripts know
// (`pressed_in_top_frame`, `asks_download`) is left for the two calls below.
NavigationRequest navigation_request(WebKitNavigationAction* action);
// What the page script told of the click on a link that started `request` (a download link, a
// person's link in a frame). Each click is told once: this uses it up.
std::optional<LinkClick> take_link_click_for(const NavigationRequest& request);
// True when a person's trusted click on a link in a top frame started `request`; uses it up.
bool take_top_frame_press(const NavigationRequest& request);
// Size and place are not known yet when WebKit asks (see WebWindow's ready-to-show).
NewWindowRequest new_window_request(WebKitNavigationAction* action);
// A form sends itself: what Return in a text field may ask for.
bool is_form_submission(WebKitNavigationAction* action);

// A link to a blob: or data: address. `<a download>` of such an address reaches the shell only
// as this navigation (WebKit turns a used one into a download by itself), so one that the
// navigation handler will not load is handed to the download handler instead, which decides
// on downloads; nothing of it loads in the page either way.
bool is_in_page_data_link(const NavigationRequest& request);

}  // namespace tavrin::platform
