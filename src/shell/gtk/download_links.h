// Which clicked links ask to download: WebKitGTK does not say whether a navigation comes from a
// link with the `download` attribute, nor from which frame, so a script in every frame tells
// the shell as the click happens, before WebKit asks about the navigation it starts.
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

// Once, when a link to `url` with the download attribute was just clicked: where, and whether a
// person had pressed in that document. Main thread.
std::optional<DownloadLinkClick> take_download_link(std::string_view url);

}  // namespace tavrin::platform
