/*
 * Starts the program on the GTK shell: first the process environment is prepared, then the
 * platform is built from the process arguments, then the shared start-up runs.
 */
#include "shell/gtk/gtk_run.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "core/startup/startup.h"
#include "shell/gtk/gtk_platform.h"
#include "shell/gtk/view_settings.h"

namespace tavrin {
namespace platform {

void refuse_bus_autolaunch() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // A bus named in the environment is used as it is.
  if (address != nullptr && *address != '\0') return;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
      runtime != nullptr && *runtime != '\0') {
    struct stat st {};
    const std::string bus = std::string(runtime) + "/bus";
    // A socket at XDG_RUNTIME_DIR/bus means a session bus is running, so nothing is changed.
    if (::stat(bus.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return;
  }
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
}

}  // namespace platform

void run(const BuildIdentity& identity, int argc, char** argv) {
  // Runs before anything that could reach the bus or start a thread, as the header requires.
  platform::refuse_bus_autolaunch();
  platform::choose_renderer();
  std::vector<std::string> args(argv, argv + argc);
  platform::GtkPlatform platform(args);
  run_app(platform, identity, std::move(args));
}

}  // namespace tavrin
