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

class ProgramPlatform final : public platform::Platform {
 public:
  // Called on the main thread, with the web context wired, just before the program's own
  // setup makes its windows.
  using SetupHook = std::function<void(platform::App&)>;

  // Called with every builder before the program's start-up registers anything, so that the
  // test's own services stand in for the platform's.
  using BuilderHook = std::function<void(platform::AppBuilder&)>;

  ProgramPlatform(std::vector<std::string> args, PortalWiring wiring, SetupHook on_setup);
  void on_builder(BuilderHook hook) { on_builder_ = std::move(hook); }
  // In place of the session's keyring (the child runs without a session bus).
  void use_keychain(std::shared_ptr<platform::Keychain> keychain) {
    keychain_ = std::move(keychain);
  }
  std::unique_ptr<platform::AppBuilder> app_builder() override;
  std::shared_ptr<platform::HomeFolders> home_folders() override { return gtk_.home_folders(); }
  std::shared_ptr<platform::Keychain> keychain() override {
    return keychain_ ? keychain_ : gtk_.keychain();
  }
  std::shared_ptr<platform::Spawner> spawner() override { return gtk_.spawner(); }
  std::shared_ptr<platform::PortOwners> port_owners() override { return gtk_.port_owners(); }
  std::shared_ptr<platform::LoginItem> login_item(std::string_view identifier,
                                                  std::string_view product_name) override {
    return gtk_.login_item(identifier, product_name);
  }
  std::shared_ptr<platform::SignInService> sign_in_service(std::string_view label,
                                                           std::string_view name,
                                                           std::string_view identifier) override {
    return gtk_.sign_in_service(label, name, identifier);
  }
  std::shared_ptr<platform::Updater> updater(std::string_view endpoint, std::string_view pubkey,
                                             std::string_view identifier,
                                             std::string_view running_version) override {
    return gtk_.updater(endpoint, pubkey, identifier, running_version);
  }

 private:
  platform::GtkPlatform gtk_;
  PortalWiring wiring_;
  SetupHook on_setup_;
  BuilderHook on_builder_;
  std::shared_ptr<platform::Keychain> keychain_;
};

}  // namespace tavrin::test
