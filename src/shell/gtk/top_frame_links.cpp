#include "shell/gtk/top_frame_links.h"

#include <chrono>
#include <deque>
#include <string>
#include <utility>

#include "shell/gtk/link_messages.h"

namespace tavrin::platform {
namespace {

constexpr const char* kWorld = "tavrin-top-links";
constexpr const char* kHandler = "tavrinTopFrameLink";
// Presses not yet matched by a navigation; a page cannot grow this.
constexpr std::size_t kRemembered = 16;
// The navigation follows its click at once; an older press counts for nothing.
constexpr std::chrono::seconds kFresh{3};

// In a world of its own and in the top frame only, so that neither the page nor its frames can
// reach the handler; a script's synthetic click is not trusted and is not told.
constexpr std::string_view kScript = R"js((() => {
  'use strict';
  const handler = window.webkit.messageHandlers.tavrinTopFrameLink;
  document.addEventListener('click', (event) => {
    if (!event.isTrusted) return;
    for (const node of event.composedPath()) {
      if (!(node instanceof HTMLAnchorElement) && !(node instanceof HTMLAreaElement)) continue;
      if (node.protocol === 'tavrin-hub:') handler.postMessage(node.href);
      return;
    }
  }, true);
})();
)js";

struct Press {
  std::string url;
  std::chrono::steady_clock::time_point at;
};

std::deque<Press>& pressed() {
  static std::deque<Press> links;
  return links;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer) {
  if (auto text = take_posted_text(value, reply)) {
    auto& links = pressed();
    links.push_back({std::move(*text), std::chrono::steady_clock::now()});
    while (links.size() > kRemembered) links.pop_front();
  }
  return TRUE;
}

}  // namespace

void install_top_frame_link_script(WebKitUserContentManager* manager) {
  add_user_script(manager, kScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, kWorld);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandler, kWorld);
  g_signal_connect(manager, "script-message-with-reply-received::tavrinTopFrameLink",
                   G_CALLBACK(&on_message), nullptr);
}

void remove_top_frame_link_script(WebKitUserContentManager* manager) {
  g_signal_handlers_disconnect_by_func(manager, reinterpret_cast<gpointer>(&on_message), nullptr);
}

bool take_top_frame_link(std::string_view url) {
  auto& links = pressed();
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(links, [&](const Press& p) { return now - p.at > kFresh; });
  for (auto it = links.begin(); it != links.end(); ++it) {
    if (it->url != url) continue;
    links.erase(it);
    return true;
  }
  return false;
}

}  // namespace tavrin::platform
