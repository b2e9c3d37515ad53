// Downloads of a window's page: the window's download handler hears of each one when WebKit
// proposes a file name, may move it or cancel it, and hears once how it ended.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <memory>
#include <string_view>

namespace tavrin::platform {

class WebWindow;

// Main thread, from the web context's download-started signal.
void follow_download(WebKitDownload* download, std::shared_ptr<WebWindow> window);

// Where the web view proposes to save a file: the user's download folder (else ~/Downloads)
// joined with WebKit's suggested name.
std::filesystem::path proposed_destination(std::string_view suggested_name);

}  // namespace tavrin::platform
