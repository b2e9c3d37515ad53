// The real GTK platform with the test network added: every app it builds has its web context
// pointed at a local CONNECT proxy and trusting a throwaway certificate for the test host
// names before setup makes the first window. Test-only; the shipped program has none of it.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/gtk/gtk_platform.h"

namespace tavrin::test {

struct PortalWiring {
  std::string proxy_url;         // every host the web views ask for goes through it
  std::string certificate_file;  // empty: no certificate is trusted beyond the system's
  std::vector<std::string> hosts;
};

// Main thread, before a web view loads anything.
void wire_portal(WebKitWebContext* context, const PortalWiring& wiring);

class ProgramPlatform final : public shell::Platform {
 public:
  // Called on the main thread, with the web context wired, just before the program's own
  // setup makes its windows.
  using SetupHook = std::function<void(shell::App&)>;

  ProgramPlatform(std::vector<std::string> args, PortalWiring wiring, SetupHook on_setup);
  std::unique_ptr<shell::AppBuilder> app_builder() override;
  std::shared_ptr<shell::Keychain> keychain() override { return gtk_.keychain(); }
  std::shared_ptr<shell::LoginItem> login_item(std::string_view identifier,
                                               std::string_view product_name) override {
    return gtk_.login_item(identifier, product_name);
  }
  std::shared_ptr<shell::SignInService> sign_in_service(std::string_view label,
                                                        std::string_view name) override {
    return gtk_.sign_in_service(label, name);
  }
  std::shared_ptr<shell::Updater> updater(std::string_view endpoint, std::string_view pubkey,
                                          std::string_view running_version) override {
    return gtk_.updater(endpoint, pubkey, running_version);
  }

 private:
  shell::GtkPlatform gtk_;
  PortalWiring wiring_;
  SetupHook on_setup_;
};

}  // namespace tavrin::test
