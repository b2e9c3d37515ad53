// How the views paint: without a GPU they skip WebKit's GL compositor, which would draw every
// repaint of the whole window on the CPU and costs the first window's start.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "harness.h"
#include "page_script.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/linux/gpu.h"
#include "temp_home.h"
#include "test_pages.h"

namespace tavrin::test {
namespace {

using platform::App;
using VoidResult = Result<void, std::string>;

TEST(GpuLookup, ARenderNodeIsAGpu) {
  const TempHome scratch;
  const std::filesystem::path dri = std::filesystem::path(scratch.path()) / "dri";
  EXPECT_FALSE(platform::has_gpu(dri.string())) << "no folder";
  std::filesystem::create_directories(dri);
  EXPECT_FALSE(platform::has_gpu(dri.string())) << "empty folder";
  std::ofstream(dri / "card0") << "";
  EXPECT_FALSE(platform::has_gpu(dri.string())) << "a display card alone renders nothing";
  std::ofstream(dri / "renderD128") << "";
  EXPECT_TRUE(platform::has_gpu(dri.string()));
}

// Every page, the start page that may wait for hours and the slip that is printed among them;
// the test program chose the renderer as the program does.
TEST(GtkRenderMode, WithoutAGpuNoPagePaintsWithCompositing) {
  TestPages pages;
  for (const char* path : {"/index.html", "/choose.html", "/slip.html", "/desk/index.html"})
    pages.html(path, std::string("<!doctype html><title>") + path + "</title>");
  Harness h;
  h.config().app_pages = pages.resolver();
  std::vector<std::pair<std::string, WebKitHardwareAccelerationPolicy>> seen;
  h.builder().setup([&](App& app) -> VoidResult {
    platform::WindowSpec params;
    params.label = "main";
    params.url = "tavrin-app://localhost/index.html";
    auto built = app.build_window(std::move(params));
    if (!built) return unexpected(built.error());
    app.tasks().spawn([&, window = *built] {
      for (const char* path : {"/index.html", "/slip.html", "/choose.html", "/desk/index.html"}) {
        if (std::string_view(path) != "/index.html") {
          EXPECT_TRUE(window->navigate(std::string("tavrin-app://localhost") + path).has_value());
        }
        EXPECT_TRUE(
            page_reaches(app, *window, "return document.title;", "\"" + std::string(path) + "\""));
        EXPECT_TRUE(app.run_on_main([&] {
          auto* view = dynamic_cast<platform::WebWindow&>(*window).web_view();
          seen.emplace_back(path, webkit_settings_get_hardware_acceleration_policy(
                                      webkit_web_view_get_settings(view)));
        }));
      }
      app.exit(0);
    });
    return Ok{};
  });
  EXPECT_EQ(h.run().code, 0);
  ASSERT_EQ(seen.size(), 4u);
  if (platform::has_gpu()) GTEST_SKIP() << "this machine has a GPU: WebKit composites as it likes";
  for (const auto& [path, policy] : seen)
    EXPECT_EQ(policy, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER) << path;
}

}  // namespace
}  // namespace tavrin::test
