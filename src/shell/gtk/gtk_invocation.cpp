/*
 * Carries one page command call from the invoke handler back to the page's waiting promise. The
 * handler reads string arguments, then resolves or rejects the call. Both go through settle, which
 * takes the reply out under the mutex so that only the first answer is sent. settle also wipes the
 * arguments and sends the envelope on the main thread, posting it there when called from another
 * thread. A call that is still unanswered when its last reference goes is rejected by the
 * destructor.
 */
#include "shell/gtk/gtk_invocation.h"

#include <utility>

#include "shell/gtk/wiped_text.h"

namespace tavrin::platform {

std::string resolved_envelope(std::string_view json_value) {
  std::string out;
  out.reserve(json_value.size() + 32);
  // The value is spliced in unparsed; settle's fallback covers a value that is not JSON.
  out.append(R"({"ok":true,"value":)").append(json_value).append("}");
  return out;
}

std::string rejected_envelope(std::string_view message) {
  const nlohmann::json envelope = {{"ok", false}, {"value", std::string(message)}};
  // Invalid UTF-8 in the message is replaced rather than thrown on, so a rejection can always be
  // encoded.
  return envelope.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

GtkInvocation::GtkInvocation(std::string command, std::shared_ptr<Window> window,
                             nlohmann::json args, std::shared_ptr<PageReply> reply)
    : command_(std::move(command)),
      window_(std::move(window)),
      args_(std::move(args)),
      reply_(std::move(reply)) {}

GtkInvocation::~GtkInvocation() {
  bool open = false;
  {
    const std::lock_guard lock(mutex_);
    open = reply_ != nullptr;
  }
  // reject runs after the lock is released because settle takes the same mutex.
  if (open) reject("Command " + command_ + " ended without an answer");
}

Result<std::string, std::string> GtkInvocation::string_arg(std::string_view key) {
  std::string refusal;
  {
    const std::lock_guard lock(mutex_);
    // Once answered, the arguments have been wiped, so reading them is refused.
    if (!reply_) return unexpected("Command " + command_ + " has been answered already");
    const auto it = args_.find(key);
    if (it == args_.end()) {
      refusal = "missing required argument " + std::string(key) + " for command " + command_;
    } else if (!it->is_string()) {
      refusal = "invalid type for argument " + std::string(key) + " of command " + command_ +
                ": expected a string";
    } else {
      return it->get<std::string>();
    }
  }
  // A missing or non-string argument rejects the whole call; the handler only has to pass the
  // error on.
  reject(refusal);
  return unexpected(std::move(refusal));
}

void GtkInvocation::resolve(std::string json_value) {
  const WipedText value{std::move(json_value)};
  settle(resolved_envelope(value.str()),
         rejected_envelope("Command " + command_ + " answered with a value that is not JSON"));
}

void GtkInvocation::reject(std::string message) {
  std::string envelope = rejected_envelope(message);
  std::string copy = envelope;
  // A rejection is already valid JSON, so it serves as its own fallback.
  settle(std::move(envelope), std::move(copy));
}

void GtkInvocation::settle(std::string envelope, std::string fallback) {
  WipedText text{std::move(envelope)};
  std::shared_ptr<PageReply> reply;
  {
    const std::lock_guard lock(mutex_);
    reply = std::move(reply_);
    reply_.reset();
    wipe(args_);
  }
  // A second answer finds the reply taken and does nothing.
  if (!reply) return;
  MainQueue& main = reply->main();
  if (main.is_main_thread()) {
    reply->send(text.str(), fallback);
    return;
  }
  // Dropped with the loop when it has ended; the text is wiped either way.
  (void)main.post([reply, text = std::make_shared<WipedText>(std::move(text)),
                   fallback = std::move(fallback)] { reply->send(text->str(), fallback); });
}

}  // namespace tavrin::platform
