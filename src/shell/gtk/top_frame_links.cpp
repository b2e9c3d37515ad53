#include "shell/gtk/top_frame_links.h"

#include <chrono>
#include <deque>
#include <string>

namespace tavrin::shell {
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
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    auto& links = pressed();
    links.push_back({text, std::chrono::steady_clock::now()});
    g_free(text);
    while (links.size() > kRemembered) links.pop_front();
  }
  JSCValue* nothing = jsc_value_new_null(jsc_value_get_context(value));
  webkit_script_message_reply_return_value(reply, nothing);
  g_object_unref(nothing);
  return TRUE;
}

}  // namespace

void install_top_frame_link_script(WebKitUserContentManager* manager) {
  const std::string text(kScript);
  WebKitUserScript* script = webkit_user_script_new_for_world(
      text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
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

}  // namespace tavrin::shell
