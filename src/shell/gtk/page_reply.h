// WebKit's pending answer to one message of a page, released on the main thread whoever drops
// it last.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <string_view>

#include "shell/gtk/main_queue.h"

namespace tavrin::platform {

class PageReply {
 public:
  // Main thread; takes references of its own.
  PageReply(WebKitScriptMessageReply* reply, JSCContext* context, std::shared_ptr<MainQueue> main);
  PageReply(const PageReply&) = delete;
  PageReply& operator=(const PageReply&) = delete;
  ~PageReply();

  // Main thread: answers the page with the JSON text `value`, once; with `fallback` when
  // `value` is not JSON.
  void send(std::string_view value, std::string_view fallback);
  MainQueue& main() const { return *main_; }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::shared_ptr<MainQueue> main_;
  bool sent_ = false;
};

}  // namespace tavrin::platform
