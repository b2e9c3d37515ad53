#include "shell/gtk/top_frame_links.h"

#include "shell/gtk/link_messages.h"
#include "shell/gtk/pressed_pairing_link.h"

namespace tavrin::platform {
namespace {

constexpr const char* kWorld = "tavrin-top-links";
constexpr const char* kHandler = "tavrinTopFrameLink";

// In a world of its own, so that neither the page nor its frames can reach the handler. Every
// link a person clicks, in any frame, is told: the navigation WebKit then asks about is that
// click's, so the last one told is the only one that can count. A pairing link clicked in the
// top frame is told with its address ('t'), any other link as no more than a click ('f'), and
// once the click's turn is over it withdraws itself ('x'): what it started has been asked about
// by then, and a click whose page stopped it, or that started nothing, leaves nothing behind. A
// script's synthetic click is not trusted and is not told.
constexpr std::string_view kScript = R"js((() => {
  'use strict';
  const handler = window.webkit.messageHandlers.tavrinTopFrameLink;
  const top = window === window.top;
  document.addEventListener('click', (event) => {
    if (!event.isTrusted) return;
    for (const node of event.composedPath()) {
      if (!(node instanceof HTMLAnchorElement) && !(node instanceof HTMLAreaElement)) continue;
      handler.postMessage(top && node.protocol === 'tavrin-hub:' ? 't' + node.href : 'f');
      setTimeout(() => handler.postMessage('x'), 0);
      return;
    }
  }, true);
})();
)js";

PressedPairingLink& last_press() {
  static PressedPairingLink link;
  return link;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer) {
  const auto text = take_posted_text(value, reply);
  if (text && text->starts_with('t')) {
    last_press().clicked(text->substr(1));
  } else {
    last_press().forget();
  }
  return TRUE;
}

}  // namespace

void install_top_frame_link_script(WebKitUserContentManager* manager) {
  add_user_script(manager, kScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, kWorld);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandler, kWorld);
  g_signal_connect(manager, "script-message-with-reply-received::tavrinTopFrameLink",
                   G_CALLBACK(&on_message), nullptr);
}

void remove_top_frame_link_script(WebKitUserContentManager* manager) {
  g_signal_handlers_disconnect_by_func(manager, reinterpret_cast<gpointer>(&on_message), nullptr);
}

bool take_top_frame_link(std::string_view url, bool user_gesture, bool link_click, bool redirect) {
  return last_press().take(url, user_gesture, link_click, redirect);
}

void new_window_asked() { last_press().new_window_asked(); }

}  // namespace tavrin::platform
