#include "shell/gtk/download_links.h"

#include <deque>
#include <utility>

#include "shell/gtk/link_messages.h"

namespace tavrin::platform {
namespace {

constexpr const char* kWorld = "tavrin-links";
constexpr const char* kHandler = "tavrinDownloadLink";
// Clicks not yet matched by a navigation; a page cannot grow this.
constexpr std::size_t kRemembered = 16;

// In a world of its own, so that the page cannot reach the handler. It tells where each press
// of a person lands (a trusted event, which no script can make: a mouse's first or middle
// button, a touch, Return or space), in the top frame or in a frame ('P'). Of a click on a link
// with the download attribute ('d') it tells what the page's own link says, the frame it is in,
// whether a person pressed in that document since its last such link (Return and space in a
// text field are typing) and whether the click was itself a person's; of a person's click on
// any other link in a frame ('l'), the same.
constexpr std::string_view kScript = R"js((() => {
  'use strict';
  const handler = window.webkit.messageHandlers.tavrinDownloadLink;
  const top = window === window.top;
  let pressed = false;
  const typing = (node) => node instanceof HTMLTextAreaElement || node?.isContentEditable ||
      (node instanceof HTMLInputElement &&
       !['button', 'checkbox', 'color', 'file', 'image', 'radio', 'range', 'reset',
         'submit'].includes(node.type));
  const landed = () => handler.postMessage('P' + (top ? 't' : 'f'));
  document.addEventListener('pointerdown', (event) => {
    if (!event.isTrusted || (event.button !== 0 && event.button !== 1)) return;
    pressed = true;
    landed();
  }, true);
  document.addEventListener('touchstart', (event) => {
    if (!event.isTrusted) return;
    pressed = true;
    landed();
  }, true);
  document.addEventListener('keydown', (event) => {
    if (!event.isTrusted || (event.key !== 'Enter' && event.key !== ' ')) return;
    if (!typing(event.target)) pressed = true;
    landed();
  }, true);
  const tell = (kind, href, trusted) => {
    handler.postMessage(kind + (top ? 't' : 'f') + (pressed ? 'p' : 'n') + (trusted ? 'c' : 'u') +
                        href);
    if (kind === 'd') pressed = false;
  };
  document.addEventListener('click', (event) => {
    for (const node of event.composedPath()) {
      if (!(node instanceof HTMLAnchorElement) && !(node instanceof HTMLAreaElement)) continue;
      if (node.hasAttribute('download')) {
        tell('d', node.href, event.isTrusted);
      } else if (!top && event.isTrusted) {
        tell('l', node.href, true);
      }
      return;
    }
  }, true);
  document.addEventListener('tavrin-detached-download', (event) => {
    if (typeof event.detail === 'string') tell('d', event.detail, false);
  }, true);
})();
)js";

// In the page's own world: a link that is in no document (made, clicked, dropped, as pages save
// a blob) sends its click to no document listener, so it is told to the world above. The page
// can say the same of any link, which is no more than a link of its own with the attribute.
constexpr std::string_view kDetachedScript = R"js((() => {
  'use strict';
  const click = HTMLElement.prototype.click;
  HTMLElement.prototype.click = function () {
    if ((this instanceof HTMLAnchorElement || this instanceof HTMLAreaElement) &&
        !this.isConnected && this.hasAttribute('download')) {
      document.dispatchEvent(new CustomEvent('tavrin-detached-download', {detail: this.href}));
    }
    return click.call(this);
  };
})();
)js";

struct Clicked {
  std::string url;
  LinkClick click;
};

// Where the latest press landed, once its page script has said.
std::optional<bool>& press_in_frame() {
  static std::optional<bool> in_frame;
  return in_frame;
}

std::deque<Clicked>& clicked() {
  static std::deque<Clicked> links;
  return links;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer) {
  const auto text = take_posted_text(value, reply);
  if (text && text->size() == 2 && (*text)[0] == 'P') {
    press_in_frame() = (*text)[1] == 'f';
    return TRUE;
  }
  if (!text || text->size() < 4) return TRUE;
  const LinkClick click{(*text)[0] == 'd', (*text)[1] == 't', (*text)[2] == 'p', (*text)[3] == 'c'};
  auto& links = clicked();
  links.push_back({text->substr(4), click});
  while (links.size() > kRemembered) links.pop_front();
  return TRUE;
}

}  // namespace

void install_download_link_script(WebKitUserContentManager* manager) {
  add_user_script(manager, kScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, kWorld);
  add_user_script(manager, kDetachedScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandler, kWorld);
  g_signal_connect(manager, "script-message-with-reply-received::tavrinDownloadLink",
                   G_CALLBACK(&on_message), nullptr);
}

void remove_download_link_script(WebKitUserContentManager* manager) {
  g_signal_handlers_disconnect_by_func(manager, reinterpret_cast<gpointer>(&on_message), nullptr);
}

void press_started() { press_in_frame().reset(); }

std::optional<bool> press_landed_in_frame() { return press_in_frame(); }

std::optional<LinkClick> take_link_click(std::string_view url) {
  auto& links = clicked();
  for (auto it = links.begin(); it != links.end(); ++it) {
    if (it->url != url) continue;
    const LinkClick click = it->click;
    links.erase(it);
    return click;
  }
  return std::nullopt;
}

}  // namespace tavrin::platform
