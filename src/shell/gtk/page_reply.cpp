/*
 * Holds its own references to WebKit's reply and JavaScript context from construction to
 * destruction, and turns JSON text into the page's answer. The destructor releases both on the
 * main thread, at once or by posting, so any thread may drop the last owner.
 */
#include "shell/gtk/page_reply.h"

#include <string>
#include <utility>

#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/wiped_text.h"

namespace tavrin::platform {

PageReply::PageReply(WebKitScriptMessageReply* reply, JSCContext* context,
                     std::shared_ptr<MainQueue> main)
    : reply_(webkit_script_message_reply_ref(reply)),
      context_(JSC_CONTEXT(g_object_ref(context))),
      main_(std::move(main)) {}

PageReply::~PageReply() {
  const auto release = [reply = reply_, context = context_] {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  };
  // Once the loop has ended the references stay: WebKit is not touched off the main thread.
  if (main_->is_main_thread()) {
    release();
  } else {
    (void)main_->post(release);
  }
}

void PageReply::send(std::string_view value, std::string_view fallback) {
  if (sent_) return;
  sent_ = true;
  const WipedText text{std::string(value)};
  auto answer = adopt(jsc_value_new_from_json(context_, text.str().c_str()));
  // A null value or a pending exception both count as a failed parse. The exception is cleared so
  // that the fallback parse starts clean, and if the fallback fails too the page gets no answer.
  if (!answer || jsc_context_get_exception(context_) != nullptr) {
    jsc_context_clear_exception(context_);
    answer = adopt(jsc_value_new_from_json(context_, std::string(fallback).c_str()));
  }
  if (answer) webkit_script_message_reply_return_value(reply_, answer.get());
}

}  // namespace tavrin::platform
