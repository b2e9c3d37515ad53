/*
 * Builds what the GTK core tests share: a cached hospital configuration, a shell filled in field
 * by field as start-up would leave it, spies that record calls under a mutex, and window builders
 * that pass the program's own portal_window_builder to the app. zoom_level reads the web view on
 * the main thread, so test tasks on other threads can call it.
 */
#include "core_shell.h"

#include <stdlib.h>
#include <webkit2/webkit2.h>

#include <cstdlib>

#include "core/launcher.h"
#include "shell/gtk/web_window.h"
#include "url/url.h"

namespace tavrin::test {

const AppConfig& hospital_app_config() {
  // Built once, on first use, and shared by every test; a failed build aborts, since no test can
  // run without it.
  static const AppConfig config = [] {
    auto built = build_app_config(kBuildIdentity);
    if (!built) std::abort();
    return *built;
  }();
  return config;
}

std::shared_ptr<Shell> make_hospital_shell() {
  auto shell = std::make_shared<Shell>();
  shell->flavour.id = "hospital";
  shell->flavour.product_name = kProductName;
  shell->flavour.identifier = std::string(kBuildIdentity.identifier);
  shell->flavour.start_url = std::string(kPortalOrigin) + "/";
  shell->flavour.allowed_origins = {kPortalOrigin};
  shell->flavour.offline_desk = true;
  // The policy holds the parsed origin, while the flavour and portal_origin keep the plain string;
  // an origin that does not parse aborts.
  const auto portal = url::parse(kPortalOrigin);
  if (!portal) std::abort();
  shell->policy.allowed_origins = {portal->origin()};
  shell->policy.document_hosts = {kDocumentHost};
  shell->policy.document_path_prefix = kDocumentPrefix;
  shell->portal_origin = kPortalOrigin;
  shell->start_path = "/";
  shell->version = std::string(kBuildIdentity.version);
  shell->identifier = std::string(kBuildIdentity.identifier);
  shell->backend = BackendKind::Network;
  return shell;
}

std::function<void(const std::string&)> OpenerSpy::fn() {
  // The closure shares state_ with the spy, so copies handed to the shell record into the list
  // urls() reads; the mutex covers calls from other threads.
  return [state = state_](const std::string& url) {
    const std::lock_guard lock(state->mutex);
    state->urls.push_back(url);
  };
}

std::vector<std::string> OpenerSpy::urls() const {
  const std::lock_guard lock(state_->mutex);
  // Returns a copy taken under the lock, so the caller never reads the list while it is being
  // written.
  return state_->urls;
}

void FakeDesktop::reveal_file(const std::string& path) {
  const std::lock_guard lock(mutex_);
  revealed_.push_back(path);
}

std::vector<std::string> FakeDesktop::revealed() const {
  const std::lock_guard lock(mutex_);
  return revealed_;
}

Result<std::shared_ptr<platform::Window>, std::string> build_portal_window(
    platform::App& app, const std::shared_ptr<Shell>& shell, std::string label,
    std::string address) {
  return app.build_window(
      portal_window_builder(app, shell, std::move(label), std::move(address), 1200, 820, 640, 480));
}

Result<std::shared_ptr<platform::Window>, std::string> build_main_window(
    platform::App& app, const std::shared_ptr<Shell>& shell, std::string address) {
  return app.build_window(portal_window_builder(app, shell, "main", std::move(address), kMainWidth,
                                                kMainHeight, kMainMinWidth, kMainMinHeight));
}

double zoom_level(platform::App& app, platform::Window& window) {
  // Stays 0 when the window has no web view; the read runs on the main thread, where GTK and
  // WebKit calls belong.
  double level = 0;
  (void)app.run_on_main([&] {
    if (WebKitWebView* view = dynamic_cast<platform::WebWindow&>(window).web_view())
      level = webkit_web_view_get_zoom_level(view);
  });
  return level;
}

}  // namespace tavrin::test
