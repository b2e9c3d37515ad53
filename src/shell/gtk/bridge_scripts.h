// The page side of the invoke path. The top frame of a built-in page gets two scripts: one in
// the page's own world that offers `window.tavrinShell.invoke(cmd, args)`, and one in an
// isolated world that alone can post to the shell's message handler. They talk through DOM
// events on the window; frames inside the page get neither, and the page's own scripts cannot
// reach the isolated world or its handler.
#pragma once

#include <string>
#include <string_view>

namespace tavrin::platform {

inline constexpr std::string_view kBridgeWorld = "tavrin-shell";
inline constexpr std::string_view kBridgeHandler = "tavrinInvoke";
// The pages the scripts are injected into.
inline constexpr std::string_view kBridgePages = "tavrin-app://localhost/*";

// Runs in the page's world: the invoke function. A call's promise resolves with the command's
// JSON value, or rejects with one plain string.
std::string_view page_bridge_script();
// Runs in kBridgeWorld: posts each call with the document's key, queueing calls until the
// shell has handed the key over.
std::string_view isolated_bridge_script();
// Hands a newly committed document its key (evaluated in kBridgeWorld); `key` is hex.
std::string key_script(std::string_view key);

}  // namespace tavrin::platform
