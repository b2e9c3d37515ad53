#include "shell/gtk/gtk_run.h"

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "core/startup/startup.h"
#include "shell/gtk/gtk_platform.h"
#include "shell/gtk/view_settings.h"

namespace tavrin {

void run(const BuildIdentity& identity, int argc, char** argv) {
  shell::choose_renderer();
  std::vector<std::string> args(argv, argv + argc);
  shell::GtkPlatform platform(args);
  run_app(platform, identity, std::move(args));
}

}  // namespace tavrin
