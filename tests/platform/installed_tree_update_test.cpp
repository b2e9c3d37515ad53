// The tree that `cmake --install` lays out takes the release archive that scripts/release.sh
// makes from the same build, through the whole update: manifest, download over HTTPS, the
// signature of the user's key, and the swap of the tree, with the update helper that the
// program runs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "https_server.h"
#include "shell/linux/release_manifest.h"
#include "shell/linux/updater.h"

namespace tavrin::platform {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs a command with the source directory as its working directory, so `scripts/release.sh`
// resolves there, and finds the program on PATH. Both output streams are appended to `log` for the
// assertion messages. The result is true only when the spawn worked and the exit status is
// success. `args` is taken by value so the `data()` pointers handed to argv stay valid for the
// call.
bool run(std::vector<std::string> args, std::string* log) {
  std::vector<gchar*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  const bool ran = g_spawn_sync(TAVRIN_SOURCE_DIR, argv.data(), nullptr, G_SPAWN_SEARCH_PATH,
                                nullptr, nullptr, &out, &err, &status, nullptr);
  *log += std::string(out ? out : "") + (err ? err : "");
  g_free(out);
  g_free(err);
  return ran && g_spawn_check_wait_status(status, nullptr);
}

// The tree's paths as its install manifest lists them.
std::string tree_paths(const fs::path& root) {
  std::vector<std::string> paths;
  for (const auto& e : fs::recursive_directory_iterator(root))
    paths.push_back(e.path().lexically_relative(root).string() + (e.is_directory() ? "/" : ""));
  std::sort(paths.begin(), paths.end());
  std::string out;
  for (const auto& p : paths) out += p + "\n";
  return out;
}

ino_t inode(const fs::path& p) {
  struct stat st {};
  // A failed stat gives 0. A changed inode after the update shows the file was replaced by a new
  // one rather than rewritten in place.
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(InstalledTreeUpdate, TheBuildsReleaseArchiveReplacesAnInstalledTreeWhole) {
  gchar* tmp = g_dir_make_tmp("tavrin-installed-XXXXXX", nullptr);
  const fs::path base = tmp;
  g_free(tmp);
  const fs::path root = base / "opt" / "tavrin-hospital";
  const fs::path program = root / "bin" / "tavrin-hospital";
  std::string log;
  // Installs the build into a throwaway prefix, the tree the update will later replace.
  ASSERT_TRUE(run({"cmake", "--install", TAVRIN_BINARY_DIR, "--prefix", root.string()}, &log))
      << log;
  // Makes a fresh key pair in the temporary folder. The release script signs with its secret half,
  // and the updater is given the public half.
  ASSERT_TRUE(run({"minisign", "-G", "-W", "-p", (base / "release.pub").string(), "-s",
                   (base / "release.key").string()},
                  &log))
      << log;
  ASSERT_TRUE(run({"scripts/release.sh", "--no-build", "hospital", TAVRIN_BINARY_DIR,
                   (base / "release.key").string(), root.string(), (base / "out").string()},
                  &log))
      << log;
  const std::string manifest_text = read_file(root / "share/tavrin-desktop/install-manifest");
  const std::string version = "1.0.0";
  const fs::path archive = base / "out" /
                           ("tavrin-hospital-" + version + "-linux-" +
                            std::string(current_platform_key().substr(6)) + ".tar.gz");
  ASSERT_TRUE(fs::exists(archive)) << log;

  test::HttpsServer server;
  server.serve("/hospital/tavrin-hospital.tar.gz", {200, {}, read_file(archive)});
  // The manifest the server offers names this platform's archive URL and the detached signature
  // the release script wrote beside the archive.
  const nlohmann::json release = {{"version", version},
                                  {"platforms",
                                   {{std::string(current_platform_key()),
                                     {{"url", server.url("/hospital/tavrin-hospital.tar.gz")},
                                      {"signature", read_file(archive.string() + ".minisig")}}}}}};
  server.serve("/hospital/latest.json",
               {200, {{"Content-Type", "application/json"}}, release.dump()});
  const std::string pub = read_file(base / "release.pub");
  // The updater takes the public key file as base64 text.
  gchar* key = g_base64_encode(reinterpret_cast<const guchar*>(pub.data()), pub.size());
  const std::string setting = key;
  g_free(key);

  // An older program of the same tree finds the build's release and takes it.
  const ino_t old_program = inode(program);
  // The updater reports itself as 0.9.0, so the build's 1.0.0 counts as newer. The server's
  // certificate file lets the HTTPS download succeed against the test server.
  auto updater = HelperUpdater::create(
      {server.url("/hospital/latest.json"), setting, "net.tavrin.desktop.hospital"}, "0.9.0",
      {fs::path(TAVRIN_TEST_UPDATE_HELPER), InstallTarget{root, "bin/tavrin-hospital"},
       server.certificate_file(), std::nullopt});
  ASSERT_TRUE(updater) << updater.error();
  const auto offered = updater->check();
  ASSERT_TRUE(offered) << offered.error();
  // The outer check is the call's success. The inner one is that a release was actually offered.
  ASSERT_TRUE(*offered);
  const auto installed = updater->download_and_install(**offered);
  ASSERT_TRUE(installed) << installed.error();

  EXPECT_NE(inode(program), old_program);
  EXPECT_EQ(read_file(program), read_file(fs::path(TAVRIN_BINARY_DIR) / "tavrin-hospital"));
  EXPECT_EQ(read_file(root / "libexec/tavrin-desktop/tavrin-update"),
            read_file(TAVRIN_UPDATE_HELPER));
  EXPECT_EQ(fs::status(program).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  // The manifest after the swap is byte for byte the one installed by cmake.
  EXPECT_EQ(read_file(root / "share/tavrin-desktop/install-manifest"), manifest_text);
  // The new tree holds what its manifest lists, and nothing else lies beside it.
  EXPECT_EQ(manifest_text.substr(manifest_text.find("\n" + version + "\n") + version.size() + 2),
            tree_paths(root));
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(root.parent_path()))
    beside.push_back(e.path().filename().string());
  // Only the tree itself may remain under opt, so no staging or backup folder survives the swap.
  EXPECT_EQ(beside, std::vector<std::string>{"tavrin-hospital"});
  server.stop();
  fs::remove_all(base);
}

}  // namespace
}  // namespace tavrin::platform
