/*
 * Builds the app's persistent WebKit context, with website data and caches in folders named by the
 * app's identifier, and one user content manager that every ordinary view shares, carrying the
 * invoke bridge and the download-link and top-frame-link scripts. The constructor registers the
 * app scheme and scripts and routes downloads to the given callback, or cancels them when there is
 * none; the destructor disconnects and removes the scripts again. Private views skip all of this:
 * each gets an ephemeral context and content manager of its own.
 */
#include "shell/gtk/web_context.h"

#include <string>
#include <utility>

#include "shell/gtk/app_scheme_gtk.h"
#include "shell/gtk/download_links.h"
#include "shell/gtk/top_frame_links.h"
#include "shell/gtk/view_settings.h"

namespace tavrin::platform {
namespace {

// With identifier "app", data goes to <XDG data dir>/app and caches to <XDG cache dir>/app.
GObjectPtr<WebKitWebContext> make_context(const std::string& identifier) {
  const GCharPtr data(g_build_filename(g_get_user_data_dir(), identifier.c_str(), nullptr));
  const GCharPtr cache(g_build_filename(g_get_user_cache_dir(), identifier.c_str(), nullptr));
  const auto manager = adopt(webkit_website_data_manager_new(
      "base-data-directory", data.get(), "base-cache-directory", cache.get(), nullptr));
  return adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
}

}  // namespace

// bridge_ is built from content_.get(), so content_ must stay declared before bridge_ for the
// member initializers to run in this order.
WebContext::WebContext(const AppConfig& config, InvokeSettings invoke,
                       DownloadStartedFn on_download)
    : context_(make_context(config.identifier)),
      content_(adopt(webkit_user_content_manager_new())),
      bridge_(std::make_unique<InvokeBridge>(content_.get(), std::move(invoke))),
      on_download_(std::move(on_download)) {
  register_app_scheme(context_.get(), config.app_pages);
  install_download_link_script(content_.get());
  install_top_frame_link_script(content_.get());
  // `this` is the handler's data, which lets the destructor disconnect by data alone.
  g_signal_connect(context_.get(), "download-started", G_CALLBACK(&on_download_started), this);
}

// Disconnecting first means no download started during teardown reaches a half-destroyed object.
WebContext::~WebContext() {
  g_signal_handlers_disconnect_by_data(context_.get(), this);
  remove_download_link_script(content_.get());
  remove_top_frame_link_script(content_.get());
}

WebKitWebView* WebContext::new_view(WebKitWebView* opener, std::string_view user_agent) {
  const auto settings = view_settings(user_agent);
  // A related view takes its context from the opener, so no web-context is passed in that branch.
  gpointer view =
      opener != nullptr
          ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener, "settings", settings.get(),
                         "user-content-manager", content_.get(), nullptr)
          : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "settings",
                         settings.get(), "user-content-manager", content_.get(), nullptr);
  return WEBKIT_WEB_VIEW(view);
}

WebKitWebView* WebContext::new_private_view(std::string_view user_agent) {
  auto context = adopt(webkit_web_context_new_ephemeral());
  webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_website_data_manager_set_network_proxy_settings(
      webkit_web_context_get_website_data_manager(context.get()),
      WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, nullptr);
  // No user data is passed: every download in a private context is cancelled, whichever window
  // asked for it.
  g_signal_connect(context.get(), "download-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) {
                     webkit_download_cancel(download);
                   }),
                   nullptr);
  const auto settings = view_settings(user_agent);
  // Turns off workers, the Cache API and the back-forward cache on top of the shared settings.
  keep_no_data(settings.get());
  const auto content = adopt(webkit_user_content_manager_new());
  gpointer view = g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "settings",
                               settings.get(), "user-content-manager", content.get(), nullptr);
  // The context lives as long as its one view.
  g_object_set_data_full(G_OBJECT(view), "tavrin-own-context", context.release(),
                         [](gpointer p) { g_object_unref(p); });
  return WEBKIT_WEB_VIEW(view);
}

void WebContext::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self) {
  auto& web = *static_cast<WebContext*>(self);
  if (web.on_download_) {
    web.on_download_(download);
  } else {
    webkit_download_cancel(download);
  }
}

}  // namespace tavrin::platform
