// Which clicked links ask to download: WebKitGTK does not say whether a navigation comes from a
// link with the `download` attribute, so a script in every frame tells the shell as the click
// happens, before WebKit asks about the navigation it starts.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace tavrin::shell {

// Adds the script and its message handler to `manager`. Main thread.
void install_download_link_script(WebKitUserContentManager* manager);
void remove_download_link_script(WebKitUserContentManager* manager);

// True, once, when a link to `url` with the download attribute was just clicked. Main thread.
bool take_download_link(std::string_view url);

}  // namespace tavrin::shell
