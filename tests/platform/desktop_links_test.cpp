// After an update, the links a user's install made into the tree are renewed where a directory
// watch sees it, and nothing else in the data folders is touched.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "shell/linux/desktop_links.h"
#include "shell/linux/linux_spawner.h"
#include "temp_folder.h"
#include "util/unique_fd.h"

namespace tavrin::platform {
namespace {

namespace fs = std::filesystem;

const std::string kEntry = "share/applications/net.tavrin.desktop.hospital.desktop";
const std::string kIcon = "share/icons/hicolor/16x16/apps/net.tavrin.desktop.hospital.png";
const std::string kMetainfo = "share/metainfo/net.tavrin.desktop.hospital.metainfo.xml";

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

ino_t inode(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The names that a watch on `dir` saw arrive (created or moved in) since it was set.
class FolderWatch {
 public:
  explicit FolderWatch(const fs::path& dir) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_.ok()) ::inotify_add_watch(fd_.get(), dir.c_str(), IN_CREATE | IN_MOVED_TO);
  }
  std::vector<std::string> arrived() {
    std::vector<std::string> names;
    alignas(inotify_event) char buf[8192];
    for (ssize_t n; (n = ::read(fd_.get(), buf, sizeof buf)) > 0;) {
      for (char* p = buf; p < buf + n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(p);
        if (e->len > 0 && (e->mask & IN_MOVED_TO)) names.emplace_back(e->name);
        p += sizeof(inotify_event) + e->len;
      }
    }
    return names;
  }

 private:
  UniqueFd fd_;
};

// An install tree, as the update leaves it, and a user's data folder beside it.
class DesktopLinksTest : public ::testing::Test {
 protected:
  void SetUp() override { make_tree(root_); }

  static void make_tree(const fs::path& root) {
    write(root / "share/tavrin-desktop/install-manifest",
          "tavrin-desktop-install 1\nnet.tavrin.desktop.hospital\n1.0.0\nshare/\n"
          "share/applications/\n" +
              kEntry + "\nshare/icons/\nshare/icons/hicolor/\nshare/icons/hicolor/16x16/\n" +
              "share/icons/hicolor/16x16/apps/\n" + kIcon + "\nshare/metainfo/\n" + kMetainfo +
              "\nshare/tavrin-desktop/\nshare/tavrin-desktop/install-manifest\n");
    write(root / kEntry, "[Desktop Entry]\nType=Application\nName=Tavrin Hospital\n");
    write(root / kIcon, "png");
    write(root / kMetainfo, "<component/>");
  }
  // The data folder's place for a path of the tree, as the install links it.
  fs::path place(const std::string& path) const {
    return data_ / fs::path(path).lexically_relative("share");
  }
  void link(const std::string& path, const fs::path& target) {
    fs::create_directories(place(path).parent_path());
    fs::create_symlink(target, place(path));
  }

  test::TempFolder folder_;
  const fs::path base_ = folder_.path();
  const fs::path root_ = base_ / "opt/tavrin-hospital";
  const fs::path data_ = base_ / "home/.local/share";
};

TEST_F(DesktopLinksTest, TheInstallsLinksAreRenewedWhereAWatchSeesThem) {
  for (const auto& p : {kEntry, kIcon, kMetainfo}) link(p, root_ / p);
  const ino_t entry_before = inode(place(kEntry));
  FolderWatch watch(place(kEntry).parent_path());

  const auto links = renew_desktop_links(root_, data_);
  EXPECT_EQ(links.renewed, 3);
  EXPECT_TRUE(links.problems.empty()) << links.problems.front();
  EXPECT_EQ(watch.arrived(), std::vector<std::string>{place(kEntry).filename().string()});
  EXPECT_NE(inode(place(kEntry)), entry_before);
  for (const auto& p : {kEntry, kIcon, kMetainfo}) {
    EXPECT_TRUE(fs::is_symlink(place(p))) << p;
    EXPECT_EQ(fs::read_symlink(place(p)), root_ / p);
  }
  // Nothing is left beside them.
  EXPECT_EQ(std::distance(fs::directory_iterator(place(kEntry).parent_path()), {}), 1);
}

// The install links the root as it was given: through a linked folder, or with a trailing slash.
TEST_F(DesktopLinksTest, ALinkThroughAnotherSpellingOfTheRootIsTheInstalls) {
  fs::create_directory_symlink(base_ / "opt", base_ / "opt-link");
  link(kEntry, base_ / "opt-link/tavrin-hospital" / kEntry);
  link(kIcon, fs::path(root_.string() + "//") / kIcon);
  const auto links = renew_desktop_links(root_.string() + "/", data_);
  EXPECT_EQ(links.renewed, 2);
  EXPECT_EQ(fs::read_symlink(place(kEntry)), base_ / "opt-link/tavrin-hospital" / kEntry);
}

TEST_F(DesktopLinksTest, WhatTheInstallDidNotMakeIsLeftAlone) {
  // A copy of the tree elsewhere, with the same paths, is another install.
  const fs::path other = base_ / "other/tavrin-hospital";
  make_tree(other);
  link(kEntry, other / kEntry);
  // A file of the same name is the user's own.
  write(place(kIcon), "the user's icon");
  // A relative link, a link to another of the tree's files, a link to the tree's folder.
  link(kMetainfo, "../../../../opt/tavrin-hospital/" + kMetainfo);
  const fs::path stray = data_ / "applications/net.tavrin.desktop.hospital-old.desktop";
  fs::create_symlink(root_ / kEntry, stray);
  const ino_t before[] = {inode(place(kEntry)), inode(place(kIcon)), inode(place(kMetainfo)),
                          inode(stray)};
  FolderWatch watch(place(kEntry).parent_path());

  const auto links = renew_desktop_links(root_, data_);
  EXPECT_EQ(links.renewed, 0);
  EXPECT_TRUE(links.problems.empty());
  EXPECT_TRUE(watch.arrived().empty());
  const ino_t after[] = {inode(place(kEntry)), inode(place(kIcon)), inode(place(kMetainfo)),
                         inode(stray)};
  EXPECT_TRUE(std::equal(std::begin(before), std::end(before), std::begin(after)));
  EXPECT_EQ(fs::read_symlink(place(kEntry)), other / kEntry);
  std::ifstream in(place(kIcon));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the user's icon");
}

TEST_F(DesktopLinksTest, AMissingFolderOrLinkIsNoProblemAndNothingIsCreated) {
  // Only the entry was linked; the data folder has no icons or metainfo folder.
  link(kEntry, root_ / kEntry);
  auto links = renew_desktop_links(root_, data_);
  EXPECT_EQ(links.renewed, 1);
  EXPECT_TRUE(links.problems.empty());
  EXPECT_FALSE(fs::exists(data_ / "icons"));
  EXPECT_FALSE(fs::exists(data_ / "metainfo"));
  // A data folder that is not there at all.
  links = renew_desktop_links(root_, base_ / "nowhere");
  EXPECT_EQ(links.renewed, 0);
  EXPECT_TRUE(links.problems.empty());
  EXPECT_FALSE(fs::exists(base_ / "nowhere"));
}

TEST_F(DesktopLinksTest, ATreeWithoutItsManifestIsAProblemNotACrash) {
  link(kEntry, root_ / kEntry);
  fs::remove(root_ / "share/tavrin-desktop/install-manifest");
  const ino_t before = inode(place(kEntry));
  const auto links = renew_desktop_links(root_, data_);
  EXPECT_EQ(links.renewed, 0);
  ASSERT_EQ(links.problems.size(), 1u);
  EXPECT_NE(links.problems[0].find("no install manifest"), std::string::npos);
  EXPECT_EQ(inode(place(kEntry)), before);
}

// A manifest that names a place outside the tree, or a tree with a linked folder on the way to a
// listed path: nothing at all is renewed, and the problem says which path.
TEST_F(DesktopLinksTest, ATreeWhosePathsLeaveItRenewsNothing) {
  const fs::path outside = base_ / "elsewhere";
  write(outside / "net.tavrin.desktop.hospital.desktop", "not the tree's");
  const struct {
    std::string manifest_line;  // added to the manifest
    std::string linked_folder;  // a folder of the tree replaced by a link to `outside`
    std::string problem;
  } cases[] = {
      {"share/applications/../../../elsewhere/net.tavrin.desktop.hospital.desktop", "",
       "share/applications/../../../elsewhere"},
      {"/etc/passwd", "", "\"/etc/passwd\""},
      {"", "share/applications", "\"share/applications\" in"},
      {"", "share", "\"share\" in"},
  };
  for (const auto& c : cases) {
    fs::remove_all(root_);
    fs::remove_all(data_);
    make_tree(root_);
    if (!c.manifest_line.empty())
      std::ofstream(root_ / "share/tavrin-desktop/install-manifest", std::ios::app)
          << c.manifest_line << "\n";
    if (!c.linked_folder.empty()) {
      // The folder's contents move outside; the manifest still reads through the link.
      const fs::path moved = base_ / "moved";
      fs::remove_all(moved);
      fs::rename(root_ / c.linked_folder, moved);
      fs::create_directory_symlink(moved, root_ / c.linked_folder);
    }
    link(kEntry, root_ / kEntry);
    link(kIcon, root_ / kIcon);
    const ino_t before[] = {inode(place(kEntry)), inode(place(kIcon))};

    const auto links = renew_desktop_links(root_, data_);
    EXPECT_EQ(links.renewed, 0) << c.problem;
    ASSERT_EQ(links.problems.size(), 1u) << c.problem;
    EXPECT_NE(links.problems[0].find(c.problem), std::string::npos) << links.problems[0];
    EXPECT_EQ(inode(place(kEntry)), before[0]) << c.problem;
    EXPECT_EQ(inode(place(kIcon)), before[1]) << c.problem;
  }
  std::ifstream in(outside / "net.tavrin.desktop.hospital.desktop");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not the tree's");
}

// Sets an environment variable, or unsets it, for one test.
class VariableFor {
 public:
  VariableFor(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
  }
  ~VariableFor() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(DesktopDataFolders, TheUsersAsMakeInstallPicksItThenTheSystems) {
  const struct {
    std::optional<std::string> data_home, home;
    std::vector<fs::path> folders;
  } cases[] = {
      {"/data/me", "/home/me", {"/data/me", "/usr/local/share"}},
      {std::nullopt, "/home/me", {"/home/me/.local/share", "/usr/local/share"}},
      {"", "/home/me", {"/home/me/.local/share", "/usr/local/share"}},
      // A relative XDG_DATA_HOME is to be ignored.
      {"share", "/home/me", {"/home/me/.local/share", "/usr/local/share"}},
      {std::nullopt, std::nullopt, {"/usr/local/share"}},
  };
  for (const auto& c : cases) {
    const VariableFor data_home("XDG_DATA_HOME", c.data_home);
    const VariableFor home("HOME", c.home);
    EXPECT_EQ(desktop_data_folders(), c.folders)
        << c.data_home.value_or("(unset)") << ", " << c.home.value_or("(unset)");
  }
}

TEST_F(DesktopLinksTest, TheCachesAreRebuiltWhereLinksWereRenewed) {
  link(kEntry, root_ / kEntry);
  link(kIcon, root_ / kIcon);
  write(data_ / "icons/hicolor/icon-theme.cache", "stale");
  // A second data folder with a cache but no link of the tree: its cache is not touched.
  const fs::path untouched = base_ / "usr-local-share";
  write(untouched / "icons/hicolor/icon-theme.cache", "stale");
  fs::create_directories(untouched / "applications");

  LinuxSpawner spawner;
  const auto problems = refresh_desktop_after_update(root_, {data_, untouched}, spawner);
  EXPECT_TRUE(problems.empty()) << problems.front();
  EXPECT_TRUE(fs::exists(data_ / "applications/mimeinfo.cache"));
  EXPECT_NE(fs::file_size(data_ / "icons/hicolor/icon-theme.cache"), 5u);
  EXPECT_FALSE(fs::exists(untouched / "applications/mimeinfo.cache"));
  EXPECT_EQ(fs::file_size(untouched / "icons/hicolor/icon-theme.cache"), 5u);
}

TEST_F(DesktopLinksTest, ACacheToolThatFailsIsReportedAndTheLinksStayRenewed) {
  link(kEntry, root_ / kEntry);
  const ino_t before = inode(place(kEntry));
  const fs::path bin = base_ / "bin";
  write(bin / "update-desktop-database", "#!/bin/sh\necho 'no room' >&2\nexit 3\n");
  fs::permissions(bin / "update-desktop-database", fs::perms::owner_all);
  const VariableFor path("PATH", bin.string());

  LinuxSpawner spawner;
  const auto problems = refresh_desktop_after_update(root_, {data_}, spawner);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("update-desktop-database failed: no room"), std::string::npos);
  EXPECT_NE(inode(place(kEntry)), before);
  EXPECT_EQ(fs::read_symlink(place(kEntry)), root_ / kEntry);
}

}  // namespace
}  // namespace tavrin::platform
