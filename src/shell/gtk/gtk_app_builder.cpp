/*
 * Gathers an app's registrations and a shared state registry, then builds a GtkApp from them once.
 * Each registration method returns the builder for chaining. A mistake does not throw: only the
 * first one is kept in error_. build returns that error, then checks the application id and the
 * window icon, and only then moves everything into the app.
 */
#include "shell/gtk/gtk_app_builder.h"

#include <gio/gio.h>

#include <utility>

namespace tavrin::platform {

GtkAppBuilder::GtkAppBuilder(std::vector<std::string> args) : args_(std::move(args)) {}

void GtkAppBuilder::fail(std::string error) {
  // Later failures are dropped, so build reports the earliest mistake.
  if (error_.empty()) error_ = std::move(error);
}

AppBuilder& GtkAppBuilder::single_instance(SecondLaunchFn on_second_launch) {
  registrations_.single_instance = true;
  registrations_.on_second_launch = std::move(on_second_launch);
  return *this;
}

AppBuilder& GtkAppBuilder::window_state(WindowFilter filter, std::filesystem::path folder) {
  // An empty filter is refused and nothing is stored, so the window-state component stays off.
  if (!filter) {
    fail("the window-state component needs a window filter");
    return *this;
  }
  registrations_.window_state_filter = std::move(filter);
  registrations_.window_state_folder = std::move(folder);
  return *this;
}

AppBuilder& GtkAppBuilder::login_item(std::shared_ptr<LoginItem> item) {
  // A null component and a second registration both fail; a component already registered stays in
  // place.
  if (!item || registrations_.services.login_item)
    fail("the login-item component is missing or registered twice");
  else
    registrations_.services.login_item = std::move(item);
  return *this;
}

AppBuilder& GtkAppBuilder::updater(std::shared_ptr<Updater> updater) {
  if (!updater || registrations_.services.updater)
    fail("the updater component is missing or registered twice");
  else
    registrations_.services.updater = std::move(updater);
  return *this;
}

AppBuilder& GtkAppBuilder::invoke_handler(InvokeHandler handler) {
  registrations_.invoke_handler = std::move(handler);
  return *this;
}

AppBuilder& GtkAppBuilder::setup(SetupFn fn) {
  registrations_.setup = std::move(fn);
  return *this;
}

AppBuilder& GtkAppBuilder::on_menu_event(MenuEventFn fn) {
  registrations_.on_menu_event = std::move(fn);
  return *this;
}

AppBuilder& GtkAppBuilder::manage_state(std::type_index type, std::shared_ptr<void> value) {
  if (!value) {
    fail(std::string("the managed state ") + type.name() + " is null");
  } else if (!states_->put(type, std::move(value))) {
    fail(std::string("the state ") + type.name() + " is managed already");
  }
  return *this;
}

Result<std::unique_ptr<RunnableApp>, std::string> GtkAppBuilder::build(AppConfig config) {
  // A second build is refused because the first moved the registrations, states and args into its
  // app.
  if (built_) return unexpected("the app is built already");
  if (!error_.empty()) return unexpected(error_);
  // The identifier must pass GLib's application id rules, or GtkApplication could not be made from
  // it.
  if (!g_application_id_is_valid(config.identifier.c_str()))
    return unexpected("the application id \"" + config.identifier + "\" is not valid");
  if (const auto& icon = config.window_icon) {
    // The product is taken in size_t; a 16 by 16 icon, for example, needs exactly 16 * 16 * 4 =
    // 1024 bytes.
    if (icon->width == 0 || icon->height == 0 ||
        icon->rgba.size() != std::size_t{icon->width} * icon->height * 4)
      return unexpected("the window icon is not width x height RGBA pixels");
  }
  // Set only after every check passes, so a build refused for its config can be tried again with
  // another one.
  built_ = true;
  return std::unique_ptr<RunnableApp>(std::make_unique<GtkApp>(
      std::move(config), std::move(registrations_), std::move(states_), std::move(args_)));
}

}  // namespace tavrin::platform
