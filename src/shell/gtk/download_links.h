// Which clicked links ask to download, and where a person's press landed: WebKitGTK does not say
// whether a navigation comes from a link with the `download` attribute, nor from which frame,
// nor in which frame a press landed, so a script in every frame tells the shell as the press and
// the click happen, before WebKit asks about the navigation they start.
#pragma once

#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <string_view>

#include "shell/gtk/pressed_downloads.h"

namespace tavrin::platform {

// Adds the script and its message handler to `manager`. Main thread.
void install_download_link_script(WebKitUserContentManager* manager);
void remove_download_link_script(WebKitUserContentManager* manager);

// Once, when a link to `url` was just clicked (one with the download attribute, or a person's
// link in a frame): where, and how. Main thread.
std::optional<LinkClick> take_link_click(std::string_view url);
// A person presses in a web view: where it lands is not known until its page script says.
void press_started();
// Whether the latest press landed in a frame inside the page; none until its script has said.
std::optional<bool> press_landed_in_frame();

}  // namespace tavrin::platform
