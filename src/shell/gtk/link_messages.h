// What the shell's page scripts share: adding a script to a world, and taking the one text a
// script tells its handler.
#pragma once

#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <string_view>

namespace tavrin::platform {

// `world` null: the page's own world; `allow` null: every page, else a null-ended list of
// address patterns.
void add_user_script(WebKitUserContentManager* manager, std::string_view text,
                     WebKitUserContentInjectedFrames frames, const char* world,
                     const char* const* allow = nullptr);

// The text a script posted (nothing when it posted something else); the script's promise is
// answered with null either way.
std::optional<std::string> take_posted_text(JSCValue* value, WebKitScriptMessageReply* reply);

}  // namespace tavrin::platform
