/*
 * Wraps the GTK platform's app builder so that every app built through ProgramPlatform has its web
 * context sent through the test proxy, and trusting the test certificate, before the program's own
 * setup runs. WiredBuilder passes each registration straight to the inner GTK builder and wraps
 * only setup. Inside the one setup callback, wire_portal runs first, then the test's setup hook,
 * then the program's own setup. app_builder makes a fresh wrapper on each call and lets the
 * builder hook register the test's services before the program's start-up does.
 */
#include "program_platform.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "shell/gtk/gtk_app.h"

namespace tavrin::test {
namespace {

// The protected registration of AppBuilder, named through a class that does not override it,
// so that a builder can hand managed state on to the builder it wraps.
struct ManageAccess : platform::AppBuilder {
  // Taking the address through a derived class yields a pointer to AppBuilder's protected member,
  // which WiredBuilder can then call on inner_, another object whose protected members it could
  // not otherwise reach.
  static auto member() { return &ManageAccess::manage_state; }
};

// Hands every registration to the GTK builder; only setup is wrapped.
class WiredBuilder final : public platform::AppBuilder {
 public:
  WiredBuilder(std::unique_ptr<platform::AppBuilder> inner, PortalWiring wiring,
               ProgramPlatform::SetupHook on_setup)
      : inner_(std::move(inner)), wiring_(std::move(wiring)), on_setup_(std::move(on_setup)) {}

  AppBuilder& single_instance(platform::SecondLaunchFn fn) override {
    inner_->single_instance(std::move(fn));
    return *this;
  }
  AppBuilder& window_state(platform::WindowFilter filter, std::filesystem::path folder) override {
    inner_->window_state(std::move(filter), std::move(folder));
    return *this;
  }
  AppBuilder& login_item(std::shared_ptr<platform::LoginItem> item) override {
    inner_->login_item(std::move(item));
    return *this;
  }
  AppBuilder& updater(std::shared_ptr<platform::Updater> updater) override {
    inner_->updater(std::move(updater));
    return *this;
  }
  platform::Services& services() override { return inner_->services(); }
  AppBuilder& invoke_handler(platform::InvokeHandler handler) override {
    inner_->invoke_handler(std::move(handler));
    return *this;
  }
  AppBuilder& setup(platform::SetupFn fn) override {
    // The wiring and hook are captured by value, so the callback keeps its own copies. The
    // dynamic_cast to a reference throws std::bad_cast if the app is not a GtkApp. A null fn
    // counts as success.
    inner_->setup([fn = std::move(fn), wiring = wiring_,
                   hook = on_setup_](platform::App& app) -> Result<void, std::string> {
      wire_portal(dynamic_cast<platform::GtkApp&>(app).web_context(), wiring);
      if (hook) hook(app);
      return fn ? fn(app) : Result<void, std::string>(Ok{});
    });
    return *this;
  }
  AppBuilder& on_menu_event(platform::MenuEventFn fn) override {
    inner_->on_menu_event(std::move(fn));
    return *this;
  }
  Result<std::unique_ptr<platform::RunnableApp>, std::string> build(
      platform::AppConfig config) override {
    return inner_->build(std::move(config));
  }

 protected:
  AppBuilder& manage_state(std::type_index type, std::shared_ptr<void> value) override {
    ((*inner_).*ManageAccess::member())(type, std::move(value));
    return *this;
  }

 private:
  std::unique_ptr<platform::AppBuilder> inner_;
  PortalWiring wiring_;
  ProgramPlatform::SetupHook on_setup_;
};

}  // namespace

void wire_portal(WebKitWebContext* context, const PortalWiring& wiring) {
  // The hub's page on the loopback address is reached directly, as without a proxy.
  const char* const direct[] = {"127.0.0.1", "localhost", nullptr};
  // Custom mode sends every host except the two loopback names through proxy_url.
  WebKitNetworkProxySettings* settings =
      webkit_network_proxy_settings_new(wiring.proxy_url.c_str(), direct);
  webkit_website_data_manager_set_network_proxy_settings(
      webkit_web_context_get_website_data_manager(context), WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
      settings);
  webkit_network_proxy_settings_free(settings);
  // With no certificate file only the proxy is set, and trust stays with the system's.
  if (wiring.certificate_file.empty()) return;
  GError* error = nullptr;
  GTlsCertificate* cert = g_tls_certificate_new_from_file(wiring.certificate_file.c_str(), &error);
  if (cert == nullptr) {
    // Runs inside a GLib callback: no exception may leave.
    std::fprintf(stderr, "test portal: %s\n", error != nullptr ? error->message : "no certificate");
    std::abort();
  }
  // One certificate is trusted for every listed host; an empty host list trusts it for none.
  for (const auto& host : wiring.hosts)
    webkit_web_context_allow_tls_certificate_for_host(context, cert, host.c_str());
  g_object_unref(cert);
}

ProgramPlatform::ProgramPlatform(std::vector<std::string> args, PortalWiring wiring,
                                 SetupHook on_setup)
    : gtk_(std::move(args)), wiring_(std::move(wiring)), on_setup_(std::move(on_setup)) {}

std::unique_ptr<platform::AppBuilder> ProgramPlatform::app_builder() {
  auto builder = std::make_unique<WiredBuilder>(gtk_.app_builder(), wiring_, on_setup_);
  // The hook is given the wrapper, so what it registers passes through to the GTK builder just as
  // the program's later registrations do.
  if (on_builder_) on_builder_(*builder);
  return builder;
}

}  // namespace tavrin::test
