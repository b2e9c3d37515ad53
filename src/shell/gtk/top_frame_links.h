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

// True when the pairing link a person just clicked in a top frame is a link to `url` and started
// this navigation; see PressedPairingLink. Main thread.
bool take_top_frame_link(std::string_view url, bool user_gesture, bool link_click, bool redirect);
// A page asks for a new window: a pairing link's click that started it is used up. Main thread.
void new_window_asked();

}  // namespace tavrin::platform
