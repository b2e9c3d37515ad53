#include "shell/gtk/gtk_run.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "shell/gtk/gtk_platform.h"

// Start-up declares run_app, with TAVRIN_HAVE_RUN_APP, in core/lib.h.
#if __has_include("core/lib.h")
#include "core/lib.h"
#endif

namespace tavrin {
namespace {

#ifndef TAVRIN_HAVE_RUN_APP
// Until the program's start-up exists: an empty main window and the event loop.
[[noreturn]] void run_bare(shell::Platform& platform, const BuildIdentity& identity) {
  const std::string product(identity.product_name);
  auto builder = platform.app_builder();
  builder->setup([product](shell::App& app) -> Result<void, std::string> {
    shell::WindowSpec params;
    params.label = "main";
    params.url = "about:blank";
    params.title = product;
    params.inner_size = {1440, 900};
    params.min_inner_size = shell::Size{1024, 700};
    params.centered = true;
    const auto built = app.build_window(std::move(params));
    if (!built) return unexpected(built.error());
    return Ok{};
  });
  shell::AppConfig config{std::string(identity.identifier), product, std::nullopt};
  if (identity.window_icon_rgba.size() == 32 * 32 * 4) {
    config.window_icon =
        shell::Icon{32, 32, {identity.window_icon_rgba.begin(), identity.window_icon_rgba.end()}};
  }
  auto app = builder->build(std::move(config));
  if (!app) {
    std::fprintf(stderr, "the Tavrin desktop app could not start: %s\n", app.error().c_str());
    std::abort();
  }
  (*app)->run([](shell::App&, shell::RunEvent&) {});
}
#endif

}  // namespace

void run(const BuildIdentity& identity, int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  shell::GtkPlatform platform(args);
#ifdef TAVRIN_HAVE_RUN_APP
  run_app(platform, identity, std::move(args));
  std::abort();  // run_app never returns
#else
  run_bare(platform, identity);
#endif
}

}  // namespace tavrin
