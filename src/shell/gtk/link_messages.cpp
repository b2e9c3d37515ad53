/*
 * Installs page scripts that run at document start, either in the page's own world or in a named
 * one. It also reads the string that a page script posts to a message handler and answers that
 * script's reply with null. The two functions share no state.
 */
#include "shell/gtk/link_messages.h"

namespace tavrin::platform {

void add_user_script(WebKitUserContentManager* manager, std::string_view text,
                     WebKitUserContentInjectedFrames frames, const char* world,
                     const char* const* allow) {
  const std::string source(text);
  // A null world selects the call that takes no world name; both calls inject at document start.
  WebKitUserScript* script =
      world != nullptr
          ? webkit_user_script_new_for_world(source.c_str(), frames,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                             allow, nullptr)
          : webkit_user_script_new(source.c_str(), frames,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  // The manager keeps its own reference once the script is added, so dropping ours leaves the
  // script installed.
  webkit_user_script_unref(script);
}

std::optional<std::string> take_posted_text(JSCValue* value, WebKitScriptMessageReply* reply) {
  std::optional<std::string> posted;
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    posted = text;
    g_free(text);
  }
  // The reply is answered even when the message was not a string, so the posting script's promise
  // settles either way.
  JSCValue* nothing = jsc_value_new_null(jsc_value_get_context(value));
  webkit_script_message_reply_return_value(reply, nothing);
  g_object_unref(nothing);
  return posted;
}

}  // namespace tavrin::platform
