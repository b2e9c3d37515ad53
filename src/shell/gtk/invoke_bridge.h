// The shell's side of the invoke path. Every web view shares one user content manager (WebKit
// gives a page's pop-ups their opener's anyway), so a message does not say which web view sent
// it: each document of a built-in page gets a key of its own in the isolated world when it
// commits, and a call is taken to come from the window whose current key it carries. Then the
// build's command permissions decide, and only then the program's invoke handler.
#pragma once

#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/main_queue.h"
#include "shell/invoke.h"

namespace tavrin::platform {

class App;
class WebWindow;

struct InvokeSettings {
  App* app = nullptr;
  InvokeHandler handler;  // empty: every command is unknown
  CommandFilter allowed;  // empty: no command is granted
  std::shared_ptr<MainQueue> main;
};

// The shell's own refusals.
std::string not_allowed_text(std::string_view command);
std::string not_found_text(std::string_view command);

class InvokeBridge {
 public:
  // Main thread: installs the page scripts and the message handler in `manager`.
  InvokeBridge(WebKitUserContentManager* manager, InvokeSettings settings);
  InvokeBridge(const InvokeBridge&) = delete;
  InvokeBridge& operator=(const InvokeBridge&) = delete;
  ~InvokeBridge();

  // Main thread: a document has committed in the window's main frame. Its earlier key goes;
  // a built-in page gets a new one.
  void page_committed(const std::shared_ptr<WebWindow>& window);
  void window_closed(const WebWindow& window);

 private:
  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* message,
                             WebKitScriptMessageReply* reply, gpointer self);
  void receive(JSCValue* message, WebKitScriptMessageReply* reply);
  std::shared_ptr<WebWindow> caller(const std::string& key) const;
  void forget(const WebWindow& window);

  GObjectPtr<WebKitUserContentManager> manager_;
  InvokeSettings settings_;
  std::map<std::string, std::weak_ptr<WebWindow>> windows_;  // by key
  std::map<const WebWindow*, std::string> keys_;
};

}  // namespace tavrin::platform
