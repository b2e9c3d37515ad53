/*
 * Checks how the hub finds its resource folder. Given an executable path, a share/tavrin-desktop
 * folder under the install prefix wins over a resources folder beside the binary. An AppResources
 * value managed by the app overrides any path derived from the running executable.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/hub/app_paths.h"
#include "fake_app.h"
#include "spawners.h"
#include "temp_home.h"

namespace tavrin::hub {
namespace {

namespace sfs = std::filesystem;

TEST(HubAppPaths, InstalledResourcesElseTheBuildTree) {
  test::TempHome root;
  const std::string bin = root.path() + "/prefix/bin";
  sfs::create_directories(bin);
  EXPECT_EQ(resources_dir_for(bin + "/tavrin-hospital"), bin + "/resources");
  sfs::create_directories(root.path() + "/prefix/share/tavrin-desktop");
  EXPECT_EQ(resources_dir_for(bin + "/tavrin-hospital"), bin + "/../share/tavrin-desktop");
}

TEST(HubAppPaths, TheAppsOwnChoiceComesFirst) {
  test::FakeApp app;
  app.fake_services().spawner = test::linux_spawner();
  const auto exe = running_executable(app);
  ASSERT_TRUE(exe) << exe.error();
  EXPECT_EQ(*exe, sfs::read_symlink("/proc/self/exe").string());
  EXPECT_EQ(app_resources_dir(app), resources_dir_for(*exe));
  // Once the app manages an AppResources value, app_resources_dir returns that folder instead of
  // the one derived from /proc/self/exe.
  app.manage(std::make_shared<AppResources>(AppResources{"/opt/own"}));
  EXPECT_EQ(app_resources_dir(app), "/opt/own");
}

}  // namespace
}  // namespace tavrin::hub
