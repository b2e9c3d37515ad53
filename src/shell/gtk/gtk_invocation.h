// One page call of a command on its way through the program's invoke handler: its arguments
// (a JSON object, wiped once the call is answered) and the page's pending promise.
#pragma once

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "shell/gtk/page_reply.h"
#include "shell/invoke.h"
#include "shell/window.h"

namespace tavrin::platform {

// The envelopes the isolated bridge script reads: {"ok":true,"value":<json>} or
// {"ok":false,"value":"<text>"}.
std::string resolved_envelope(std::string_view json_value);
std::string rejected_envelope(std::string_view message);

class GtkInvocation final : public Invocation {
 public:
  GtkInvocation(std::string command, std::shared_ptr<Window> window, nlohmann::json args,
                std::shared_ptr<PageReply> reply);
  GtkInvocation(const GtkInvocation&) = delete;
  GtkInvocation& operator=(const GtkInvocation&) = delete;
  // A call that nobody answered is rejected, so that no promise of the page waits for ever.
  ~GtkInvocation() override;

  const std::string& command() const override { return command_; }
  std::shared_ptr<Window> window() const override { return window_; }
  Result<std::string, std::string> string_arg(std::string_view key) override;
  void resolve(std::string json_value) override;
  void reject(std::string message) override;

 private:
  // Sends `envelope` to the page on the main thread, once (`fallback` when it is not JSON);
  // wipes the arguments.
  void settle(std::string envelope, std::string fallback);

  const std::string command_;
  const std::shared_ptr<Window> window_;
  std::mutex mutex_;
  nlohmann::json args_;               // under mutex_
  std::shared_ptr<PageReply> reply_;  // under mutex_; null once answered
};

}  // namespace tavrin::platform
