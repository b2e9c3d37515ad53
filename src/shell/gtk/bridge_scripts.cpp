/*
 * Holds the JavaScript of the page bridge. The page-world script numbers each invoke call, keeps
 * its promise in `pending` and sends it as a tavrin-shell-invoke event. The isolated-world script
 * queues those calls and posts each one with bridge.key once key_script has set that key. It
 * answers with a tavrin-shell-reply event, which settles the matching promise.
 */
#include "shell/gtk/bridge_scripts.h"

namespace tavrin::platform {

std::string_view page_bridge_script() {
  // The own-property check makes a second injection do nothing. JSON and CustomEvent are captured
  // first, so page code that replaces them later cannot change the messages. A reply with an
  // unknown or already settled id is dropped.
  return R"js((() => {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, 'tavrinShell')) return;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const Event = CustomEvent;
  const pending = new Map();
  let next = 0;
  window.addEventListener('tavrin-shell-reply', (event) => {
    let reply;
    try { reply = parse(event.detail); } catch (e) { return; }
    const call = reply && pending.get(reply.id);
    if (!call) return;
    pending.delete(reply.id);
    if (reply.ok === true) call.resolve(reply.value); else call.reject(String(reply.value));
  });
  const invoke = (cmd, args) => new Promise((resolve, reject) => {
    let body;
    try {
      body = stringify({cmd, args: args === undefined ? {} : args});
    } catch (e) {
      reject(String(e && e.message !== undefined ? e.message : e));
      return;
    }
    const id = ++next;
    pending.set(id, {resolve, reject});
    window.dispatchEvent(new Event('tavrin-shell-invoke', {detail: stringify({id, body})}));
  });
  Object.defineProperty(window, 'tavrinShell', {
    value: Object.freeze({invoke}), enumerable: false, configurable: false, writable: false,
  });
})();
)js";
}

std::string_view isolated_bridge_script() {
  // The state lives on globalThis.__tavrinBridge, so this script and key_script, run in the same
  // world, find each other in either order: whichever runs second flushes the queue. `listening`
  // keeps a second run from adding another listener.
  return R"js((() => {
  'use strict';
  const bridge = globalThis.__tavrinBridge || (globalThis.__tavrinBridge = {});
  if (bridge.listening) return;
  bridge.listening = true;
  const handler = window.webkit.messageHandlers.tavrinInvoke;
  const queue = [];
  const answer = (id, ok, value) => {
    window.dispatchEvent(new CustomEvent('tavrin-shell-reply',
                                         {detail: JSON.stringify({id, ok, value})}));
  };
  const send = (id, body) => {
    handler.postMessage({key: bridge.key, body}).then(
      (reply) => answer(id, reply && reply.ok === true, reply ? reply.value : null),
      (error) => answer(id, false, String(error && error.message !== undefined ? error.message : error)));
  };
  bridge.flush = () => {
    while (bridge.key && queue.length > 0) {
      const [id, body] = queue.shift();
      send(id, body);
    }
  };
  window.addEventListener('tavrin-shell-invoke', (event) => {
    let call;
    try { call = JSON.parse(event.detail); } catch (e) { return; }
    if (!call || typeof call.id !== 'number' || typeof call.body !== 'string') return;
    queue.push([call.id, call.body]);
    bridge.flush();
  });
  bridge.flush();
})();
)js";
}

// Ends by throwing: WebKit turns the value of an evaluation into a script value of this
// process, starting a script engine here for that alone, even when nobody asked for it; an
// exception comes back as text.
std::string key_script(std::string_view key) {
  // The key goes between single quotes as it is, so it must stay hex, with no quote in it.
  return "(() => { const bridge = globalThis.__tavrinBridge || (globalThis.__tavrinBridge = {});"
         " bridge.key = '" +
         std::string(key) + "'; if (bridge.flush) bridge.flush(); })(); throw 'handed over';";
}

}  // namespace tavrin::platform
