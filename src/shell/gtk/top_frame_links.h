// Whether a pairing link a person pressed in a page's top frame starts this navigation: WebKitGTK
// does not say which frame a navigation comes from, so a script in every frame tells the shell of
// each trusted click on a link, before WebKit asks about the navigation it starts.
#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

namespace tavrin::platform {

// Adds the script and its message handler to `manager`. Main thread.
void install_top_frame_link_script(WebKitUserContentManager* manager);
void remove_top_frame_link_script(WebKitUserContentManager* manager);

// True when the last link a person clicked was a link to `url` in a top frame, and it is still
// this navigation's to use: every person's link navigation uses the press up. Main thread.
bool take_top_frame_link(std::string_view url);

}  // namespace tavrin::platform
