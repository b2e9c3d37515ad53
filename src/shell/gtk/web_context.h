// The app's one WebKit web context: website data in folders of the app's own, the app scheme,
// the page bridge, downloads, and the web views of every window.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string_view>

#include "shell/app_builder.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/invoke_bridge.h"

namespace tavrin::platform {

class WebContext {
 public:
  using DownloadStartedFn = std::function<void(WebKitDownload*)>;

  // Main thread. Website data (local storage, IndexedDB, ...) lives in
  // <XDG data dir>/<identifier>, caches in <XDG cache dir>/<identifier>.
  WebContext(const AppConfig& config, InvokeSettings invoke, DownloadStartedFn on_download);
  WebContext(const WebContext&) = delete;
  WebContext& operator=(const WebContext&) = delete;
  ~WebContext();

  WebKitWebContext* context() const { return context_.get(); }
  InvokeBridge& bridge() { return *bridge_; }

  // A new web view with the shell's settings and `user_agent` (empty: WebKit's own); related
  // to `opener` when given, as a page's new window must be. Floating: the caller's widget tree
  // takes it.
  WebKitWebView* new_view(WebKitWebView* opener, std::string_view user_agent);
  // A new view on website data of its own that keeps nothing (WindowSpec's keeps_no_data): an
  // ephemeral context of its own, which goes with the view, with no cache to answer a load
  // from, no proxy, none of the app's scripts or its scheme, and no downloads.
  static WebKitWebView* new_private_view(std::string_view user_agent);

 private:
  static void on_download_started(WebKitWebContext* context, WebKitDownload* download,
                                  gpointer self);

  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitUserContentManager> content_;
  std::unique_ptr<InvokeBridge> bridge_;
  DownloadStartedFn on_download_;
};

}  // namespace tavrin::platform
