// Building the application: components and handlers are registered, then the app is built
// and its event loop run.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "shell/app.h"
#include "shell/invoke.h"
#include "shell/login_item.h"
#include "shell/page_resolver.h"
#include "shell/run_event.h"
#include "shell/services.h"
#include "shell/updater.h"
#include "util/result.h"

namespace tavrin::platform {

// What the shell itself needs of the build's configuration.
struct AppConfig {
  std::string identifier;  // the application id (reverse DNS), also the single-instance key
  std::string product_name;
  std::optional<Icon> window_icon;
  // The same icon in the sizes a desktop picks from, made when the program was built.
  std::vector<IconPixels> window_icons;
  // The built-in pages on the app scheme; without it every app-scheme request gets 404.
  PageResolver app_pages;
  // The build's command permissions; without it no page command reaches the invoke handler.
  CommandFilter command_allowed;
};

// The second launch's arguments (program path first) and working folder. Called on a worker
// of the task runtime, not on the main thread.
using SecondLaunchFn = std::function<void(App&, std::vector<std::string> args, std::string cwd)>;
using WindowFilter = std::function<bool(std::string_view label)>;
// Called once on the main thread when the loop is ready. An error ends the program with
// "Failed to setup app: " and the error on standard error, and an abort.
using SetupFn = std::function<Result<void, std::string>(App&)>;
using MenuEventFn = std::function<void(App&, std::string_view id)>;
// Called on the main thread for every life-cycle event.
using RunEventFn = std::function<void(App&, RunEvent&)>;

// The window-state component's file in the folder it is given.
inline constexpr std::string_view kWindowStateFile = ".window-state.json";

class RunnableApp {
 public:
  virtual ~RunnableApp() = default;
  virtual App& app() = 0;
  // Runs the event loop on the calling (main) thread; the process ends from inside.
  [[noreturn]] void run(RunEventFn on_run_event) {
    run_to_end(std::move(on_run_event));
    std::abort();
  }

 protected:
  // Never returns.
  virtual void run_to_end(RunEventFn on_run_event) = 0;
};

class AppBuilder {
 public:
  virtual ~AppBuilder() = default;

  // A second launch hands its arguments to this process and ends with status 0.
  virtual AppBuilder& single_instance(SecondLaunchFn on_second_launch) = 0;
  // Remembers size, position, maximized and full-screen state of the windows that `filter`
  // accepts, in kWindowStateFile inside `folder`; restores them when such a window is built.
  virtual AppBuilder& window_state(WindowFilter filter, std::filesystem::path folder) = 0;
  // The login-item and updater components, kept in the app's services; a null component, or
  // one registered twice, makes build fail.
  virtual AppBuilder& login_item(std::shared_ptr<LoginItem> item) = 0;
  virtual AppBuilder& updater(std::shared_ptr<Updater> updater) = 0;
  // The services the app will hand out. What is left empty here the platform fills with its
  // own when the app starts, before the setup step.
  virtual Services& services() = 0;
  // One value per type; managing a type twice makes build fail.
  template <class T>
  AppBuilder& manage(std::shared_ptr<T> value) {
    return manage_state(std::type_index(typeid(T)), std::move(value));
  }
  virtual AppBuilder& invoke_handler(InvokeHandler handler) = 0;
  virtual AppBuilder& setup(SetupFn fn) = 0;
  virtual AppBuilder& on_menu_event(MenuEventFn fn) = 0;

  // Call on the main thread.
  virtual Result<std::unique_ptr<RunnableApp>, std::string> build(AppConfig config) = 0;

 protected:
  virtual AppBuilder& manage_state(std::type_index type, std::shared_ptr<void> value) = 0;
};

}  // namespace tavrin::platform
