// Collects the components and handlers of a GtkApp and builds it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "shell/app_builder.h"
#include "shell/gtk/gtk_app.h"
#include "shell/state_registry.h"

namespace tavrin::platform {

// Builds at most one GtkApp; registration errors are collected instead of thrown and come out of
// build.
class GtkAppBuilder final : public AppBuilder {
 public:
  explicit GtkAppBuilder(std::vector<std::string> args);

  AppBuilder& single_instance(SecondLaunchFn on_second_launch) override;
  AppBuilder& window_state(WindowFilter filter, std::filesystem::path folder) override;
  AppBuilder& login_item(std::shared_ptr<LoginItem> item) override;
  AppBuilder& updater(std::shared_ptr<Updater> updater) override;
  // Gives direct access to the services, without the null and duplicate checks that login_item and
  // updater apply.
  Services& services() override { return registrations_.services; }
  AppBuilder& invoke_handler(InvokeHandler handler) override;
  AppBuilder& setup(SetupFn fn) override;
  AppBuilder& on_menu_event(MenuEventFn fn) override;
  Result<std::unique_ptr<RunnableApp>, std::string> build(AppConfig config) override;

 protected:
  AppBuilder& manage_state(std::type_index type, std::shared_ptr<void> value) override;

 private:
  void fail(std::string error);

  std::vector<std::string> args_;
  Registrations registrations_;
  // Made with the builder so that state can be managed before build; build hands this registry to
  // the app.
  std::shared_ptr<StateRegistry> states_ = std::make_shared<StateRegistry>();
  std::string error_;  // the first registration that went wrong
  // Set by a successful build; every later build call fails.
  bool built_ = false;
};

}  // namespace tavrin::platform
