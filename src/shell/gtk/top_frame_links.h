// Which pairing links a person pressed in a page's top frame: WebKitGTK does not say which frame
// a navigation comes from, so a script in the top frame alone tells the shell of each trusted
// click on such a link, before WebKit asks about the navigation it starts.
#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

namespace tavrin::platform {

// Adds the script and its message handler to `manager`. Main thread.
void install_top_frame_link_script(WebKitUserContentManager* manager);
void remove_top_frame_link_script(WebKitUserContentManager* manager);

// True, once, when a link to `url` was pressed in a top frame a moment ago. Main thread.
bool take_top_frame_link(std::string_view url);

}  // namespace tavrin::platform
