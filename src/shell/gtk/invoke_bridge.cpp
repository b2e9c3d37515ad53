/*
 * Routes invoke messages from pages to the program's command handler. The constructor puts the
 * isolated and page bridge scripts and a message handler that can reply into the shared content
 * manager. page_committed gives each document of a built-in page a fresh random key. The keys live
 * in two maps, key to weak window and window to key, that forget keeps in step. receive parses
 * each message, finds the window by its key, and asks the permission filter about the command, the
 * window label and whether the page is still built-in. Only then does it give a GtkInvocation to
 * the handler; every refusal is answered with a rejected envelope.
 */
#include "shell/gtk/invoke_bridge.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <utility>

#include "shell/gtk/app_scheme_gtk.h"
#include "shell/gtk/bridge_scripts.h"
#include "shell/gtk/gtk_invocation.h"
#include "shell/gtk/link_messages.h"
#include "shell/gtk/web_window.h"
#include "shell/gtk/wiped_text.h"
#include "util/json_document.h"

namespace tavrin::platform {
namespace {

const std::string kWorld(kBridgeWorld);
const std::string kHandler(kBridgeHandler);
const std::string kPages(kBridgePages);

void add_script(WebKitUserContentManager* manager, std::string_view source, const char* world) {
  // WebKit's allow list ends with a null entry; only pages matching kPages get the scripts, and
  // only in the top frame.
  const char* const allow[] = {kPages.c_str(), nullptr};
  add_user_script(manager, source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, world, allow);
}

WipedText text_property(JSCValue* object, const char* name) {
  // A message that is not an object, or a property that is missing or not a string, gives empty
  // text, which then fails parsing or the key lookup.
  if (!jsc_value_is_object(object)) return {};
  const auto value = adopt(jsc_value_object_get_property(object, name));
  if (!value || !jsc_value_is_string(value.get())) return {};
  const GCharPtr text(jsc_value_to_string(value.get()));
  if (!text) return {};
  WipedText out{std::string(text.get())};
  // The GLib copy is wiped before it is freed, so the text remains only in the WipedText.
  wipe(text.get());
  return out;
}

std::string new_key() {
  std::array<unsigned char, 16> bytes{};
  // There is no fallback: when no entropy can be had, the process aborts instead of returning a
  // key.
  if (::getentropy(bytes.data(), bytes.size()) != 0) {
    std::fputs("the system's random source failed\n", stderr);
    std::abort();
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  // Each byte becomes two lowercase hex digits, high nibble first: 0xA7 gives "a7", so a key is 32
  // characters long.
  for (const unsigned char b : bytes) {
    key += kHex[b >> 4];
    key += kHex[b & 0xF];
  }
  return key;
}

}  // namespace

std::string not_allowed_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by the application's permissions";
}

std::string not_found_text(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

InvokeBridge::InvokeBridge(WebKitUserContentManager* manager, InvokeSettings settings)
    : manager_(retain(manager)), settings_(std::move(settings)) {
  add_script(manager, isolated_bridge_script(), kWorld.c_str());
  add_script(manager, page_bridge_script(), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandler.c_str(),
                                                                         kWorld.c_str());
  const std::string signal = "script-message-with-reply-received::" + kHandler;
  // The detailed signal name limits the connection to messages sent to this handler.
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(&on_message), this);
}

// Disconnecting by data keeps on_message from reaching a destroyed bridge.
InvokeBridge::~InvokeBridge() { g_signal_handlers_disconnect_by_data(manager_.get(), this); }

void InvokeBridge::forget(const WebWindow& window) {
  const auto it = keys_.find(&window);
  if (it == keys_.end()) return;
  // Both maps are erased together, so no key outlives its window's entry.
  windows_.erase(it->second);
  keys_.erase(it);
}

void InvokeBridge::page_committed(const std::shared_ptr<WebWindow>& window) {
  // The old key goes first, so after a navigation the previous document's key no longer names any
  // window.
  forget(*window);
  WebKitWebView* view = window->web_view();
  if (view == nullptr) return;
  const char* uri = webkit_web_view_get_uri(view);
  // Other pages get no key, so their messages find no caller and are refused as not allowed.
  if (uri == nullptr || !is_app_page(uri)) return;
  std::string key = new_key();
  const std::string script = key_script(key);
  windows_[key] = window;
  keys_[window.get()] = std::move(key);
  // The key script is evaluated in the bridge's world, not in the page's main world.
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                      kWorld.c_str(), nullptr, nullptr, nullptr, nullptr);
}

void InvokeBridge::window_closed(const WebWindow& window) { forget(window); }

std::shared_ptr<WebWindow> InvokeBridge::caller(const std::string& key) const {
  if (key.empty()) return nullptr;
  const auto it = windows_.find(key);
  // The map holds weak references, so a window that is gone yields null.
  return it == windows_.end() ? nullptr : it->second.lock();
}

gboolean InvokeBridge::on_message(WebKitUserContentManager*, JSCValue* message,
                                  WebKitScriptMessageReply* reply, gpointer self) {
  static_cast<InvokeBridge*>(self)->receive(message, reply);
  // TRUE tells WebKit the reply is taken care of; every path in receive answers it, either
  // directly or through the invocation.
  return TRUE;
}

void InvokeBridge::receive(JSCValue* message, WebKitScriptMessageReply* reply) {
  // Shared so that the invocation can take it over once the call passes the checks.
  auto answer = std::make_shared<PageReply>(reply, jsc_value_get_context(message), settings_.main);
  const auto refuse = [&](const std::string& text) {
    const std::string envelope = rejected_envelope(text);
    answer->send(envelope, envelope);
  };
  const WipedText key = text_property(message, "key");
  const WipedText body = text_property(message, "body");
  // Page input: nesting is bounded; a repeated member keeps its last value, as JSON.parse does.
  auto parsed =
      json::parse_document(body.str(), {.max_depth = 128, .repeated = json::Repeated::KeepLast});
  // Text that does not parse becomes null, which fails the object check below.
  nlohmann::json call = parsed ? std::move(*parsed) : nlohmann::json();
  if (!call.is_object() || !call.contains("cmd") || !call["cmd"].is_string()) {
    wipe(call);
    return refuse("Invalid call: the command name is missing");
  }
  const std::string command = call["cmd"].get<std::string>();

  // The sender must be the top frame of a built-in page, and still be on one.
  const std::shared_ptr<WebWindow> window = caller(key.str());
  WebKitWebView* view = window ? window->web_view() : nullptr;
  const char* uri = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
  // Built-in is judged by the current URI, not by the key alone, so the filter sees the page the
  // window shows now.
  const bool builtin = uri != nullptr && is_app_page(uri);
  // An unknown key and an empty filter both lead to a not-allowed refusal.
  if (!window || !settings_.allowed || !settings_.allowed(command, window->label(), builtin)) {
    wipe(call);
    return refuse(not_allowed_text(command));
  }

  nlohmann::json args = nlohmann::json::object();
  // Absent or null args count as an empty object.
  if (const auto it = call.find("args"); it != call.end() && !it->is_null()) args = std::move(*it);
  wipe(call);
  if (!args.is_object()) {
    wipe(args);
    return refuse("invalid args for command " + command + ": expected a JSON object");
  }
  auto invocation = std::make_shared<GtkInvocation>(command, window, std::move(args), answer);
  // From here only the invocation holds the reply, so the page gets a single answer through it.
  answer.reset();
  const bool handled = settings_.handler && settings_.handler(*settings_.app, command, invocation);
  // A handler that returns false, or no handler at all, leads to a not-found rejection; a call
  // that was handled but left unanswered is rejected when its last reference goes.
  if (!handled) invocation->reject(not_found_text(command));
}

}  // namespace tavrin::platform
