// Folders for the user's private data on the real file system: what is made and how, which
// links on the way are followed, and what another user's hand on the way makes of it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "shell/linux/home_folders_linux.h"
#include "temp_folder.h"

namespace tavrin::platform {
namespace {

namespace sfs = std::filesystem;
// Owner given to planted entries in the root-only cases, so that they belong to a user other than
// the one running the test.
constexpr uid_t kNobody = 65534;

// Uses lstat, so a link at the end reports its own bits rather than its target's; links earlier in
// the path are still resolved. The mask keeps the setuid, setgid and sticky bits along with the
// permissions, and the result is 0 when the entry does not exist.
unsigned mode_of(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// "ok", or the fault as "<path under base> <why>" ("made" before it when it could not be made).
std::string outcome(const Result<void, FolderFault>& r, const std::string& base) {
  if (r) return "ok";
  std::string path = r.error().path;
  // The temporary base is cut off so that the expected strings are the same on every run; a path
  // outside base, such as the relative one below, is kept whole.
  if (path.starts_with(base)) path = path.substr(base.size());
  return (r.error().not_made ? "not made: " : "") + path + " " + r.error().why;
}

// Each case gets an empty folder of its own, builds its layout with `prepare`, and asks
// make_private_folder for base plus `path`. Every case that succeeds must leave that path at mode
// 0700.
TEST(PrivateFolders, MakesAndChecksTheWayToAFolder) {
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* name;
    bool needs_root;
    std::function<void(const std::string& base)> prepare;
    std::string path;  // under base
    std::string expected;
  };
  const Case cases[] = {
      {"made, each folder of its own", false, [](const std::string&) {}, "/a/b/c", "ok"},
      {"a link of the user's on the way", false,
       [](const std::string& base) {
         sfs::create_directory(base + "/real");
         sfs::create_directory_symlink(base + "/real", base + "/link");
       },
       "/link/data", "ok"},
      {"a relative link that climbs", false,
       [](const std::string& base) {
         // The link is relative to base/x, so base/x/rel/../x/real resolves to base/x/real; the
         // climb stays inside the user's own tree and is accepted.
         sfs::create_directories(base + "/x/real");
         sfs::create_directory_symlink("../x/real", base + "/x/rel");
       },
       "/x/rel/data", "ok"},
      {"a link at the end", false,
       [](const std::string& base) {
         // The user owns this link, yet it is refused because it is the folder being asked for,
         // not a step on the way to it.
         sfs::create_directory(base + "/real");
         sfs::create_directory_symlink(base + "/real", base + "/end");
       },
       "/end", "/end is a link"},
      {"another user's link in a shared folder", true,
       [](const std::string& base) {
         // The sticky, world-writable folder makes the owner of the link the deciding fact: lchown
         // gives the link itself to kNobody and leaves its target untouched. ASSERT inside the
         // lambda returns only from the lambda, and a failure there is still recorded.
         sfs::create_directories(base + "/shared/real");
         ::chmod((base + "/shared").c_str(), 01777);
         sfs::create_directory_symlink(base + "/shared/real", base + "/shared/planted");
         ASSERT_EQ(::lchown((base + "/shared/planted").c_str(), kNobody, kNobody), 0);
       },
       "/shared/planted/data", "/shared/planted is a link of another user's"},
      {"a shared folder that keeps entries to their makers", false,
       [](const std::string& base) {
         // 01777 carries the sticky bit, so other users cannot remove or replace what the test
         // makes there; the same 0777 without it, in the next case, is refused.
         sfs::create_directory(base + "/shared");
         ::chmod((base + "/shared").c_str(), 01777);
       },
       "/shared/mine", "ok"},
      {"a shared folder that does not", false,
       [](const std::string& base) {
         sfs::create_directory(base + "/open");
         ::chmod((base + "/open").c_str(), 0777);
       },
       "/open/mine", "/open can be changed by other users"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Root-only cases are passed over one by one, so the rest still run; the whole test is marked
    // skipped only at the end.
    if (c.needs_root && !root) continue;
    const test::TempFolder dir;
    const std::string base = dir.path().string();
    c.prepare(base);
    const LinuxHomeFolders folders;
    EXPECT_EQ(outcome(folders.make_private_folder(base + c.path), base), c.expected);
    // Only successful cases have a folder whose mode can be checked; for "/link/data" lstat
    // resolves the link on the way and checks real/data.
    if (c.expected == "ok") {
      EXPECT_EQ(mode_of(base + c.path), 0700u);
    }
  }
  if (!root) GTEST_SKIP() << "another user's link needs root";
}

TEST(PrivateFolders, WhatCannotBeMadeAndWhatIsTightened) {
  const test::TempFolder dir;
  const std::string base = dir.path().string();
  const LinuxHomeFolders folders;
  {
    std::FILE* f = std::fopen((base + "/file").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  // A plain file in the way is named as the step that could not be made, with not_made set, and
  // nothing is created below it.
  EXPECT_EQ(outcome(folders.make_private_folder(base + "/file/hub"), base),
            "not made: /file Not a directory (os error 20)");
  // Refused before touching the disk; the path is not under base, so outcome shows it whole.
  EXPECT_EQ(outcome(folders.make_private_folder("relative/hub"), base),
            "relative/hub is not an absolute path");
  // The user's own folder that others could read: closed to them, its contents kept.
  sfs::create_directories(base + "/kept/inside");
  ::chmod((base + "/kept").c_str(), 0755);
  // An existing folder of the user's at 0755 is tightened to 0700, not recreated, so
  // base/kept/inside survives.
  EXPECT_EQ(outcome(folders.make_private_folder(base + "/kept"), base), "ok");
  EXPECT_EQ(mode_of(base + "/kept"), 0700u);
  EXPECT_TRUE(sfs::is_directory(base + "/kept/inside"));
}

// A folder named in settings: used as it is, followed through a link, refused only when it is
// another user's or others can change it; what is missing is made private.
TEST(PrivateFolders, ANamedFolderIsUsedAsItIs) {
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* name;
    bool needs_root;
    std::function<void(const std::string& base)> prepare;
    std::string path;  // under base
    std::string real;  // where it leads, under base
    std::string expected;
    unsigned mode;  // of `real` afterwards, when it is there
  };
  // Unlike make_private_folder, which tightens 0755 to 0700, a named folder keeps its mode: 0755
  // and, through the link, 0750 stay as they are. Only a missing folder is made at 0700.
  const Case cases[] = {
      {"a folder open to all to read", false,
       [](const std::string& base) {
         sfs::create_directory(base + "/open");
         ::chmod((base + "/open").c_str(), 0755);
       },
       "/open", "/open", "ok", 0755},
      {"a link to a folder", false,
       [](const std::string& base) {
         sfs::create_directory(base + "/real");
         ::chmod((base + "/real").c_str(), 0750);
         sfs::create_directory_symlink(base + "/real", base + "/link");
       },
       "/link", "/real", "ok", 0750},
      {"missing", false, [](const std::string&) {}, "/new/data", "/new/data", "ok", 0700},
      {"open to all to change", false,
       [](const std::string& base) {
         sfs::create_directory(base + "/all");
         ::chmod((base + "/all").c_str(), 0777);
       },
       "/all", "/all", "/all can be changed by other users", 0777},
      {"another user's", true,
       [](const std::string& base) {
         sfs::create_directory(base + "/theirs");
         ::chmod((base + "/theirs").c_str(), 0755);
         // chown, not lchown: the folder itself belongs to kNobody.
         ASSERT_EQ(::chown((base + "/theirs").c_str(), kNobody, kNobody), 0);
       },
       "/theirs", "/theirs", "/theirs belongs to another user", 0755},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && !root) continue;
    const test::TempFolder dir;
    const std::string base = dir.path().string();
    c.prepare(base);
    const LinuxHomeFolders folders;
    EXPECT_EQ(outcome(folders.check_named_folder(base + c.path), base), c.expected);
    // Checked for refusals too, so a refused folder must keep its mode; "/all" stays 0777.
    EXPECT_EQ(mode_of(base + c.real), c.mode);
  }
  if (!root) GTEST_SKIP() << "another user's folder needs root";
}

TEST(PrivateFolders, EntriesOfAPrivateFolder) {
  const test::TempFolder dir;
  const std::string base = dir.path().string();
  const LinuxHomeFolders folders;
  ASSERT_TRUE(folders.make_private_folder(base + "/hub"));
  const std::string hub = base + "/hub";
  // chmod after fopen sets the exact mode, since fopen creates the file subject to the umask.
  const auto file = [&](const std::string& name, unsigned mode) {
    std::FILE* f = std::fopen((hub + "/" + name).c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    ::chmod((hub + "/" + name).c_str(), mode);
  };
  file("own.pid", 0600);
  file("open.pid", 0666);
  // The link's target is an existing regular file, yet the entry is still refused because it is a
  // link.
  sfs::create_symlink("/etc/passwd", hub + "/link.pid");
  ::mkfifo((hub + "/fifo.pid").c_str(), 0600);
  sfs::create_directory(hub + "/orthanc");
  // A missing entry is acceptable; an existing one must have the expected kind, must not be a
  // link, and must not be changeable by others.
  const struct {
    const char* name;
    EntryKind kind;
    std::string expected;
  } cases[] = {
      {"absent.pid", EntryKind::File, "ok"},
      {"own.pid", EntryKind::File, "ok"},
      {"open.pid", EntryKind::File, "/hub/open.pid can be changed by other users"},
      {"link.pid", EntryKind::File, "/hub/link.pid is a link"},
      {"fifo.pid", EntryKind::File, "/hub/fifo.pid is not a regular file"},
      {"orthanc", EntryKind::Folder, "ok"},
      {"own.pid", EntryKind::Folder, "/hub/own.pid is not a folder"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outcome(folders.check_private_entry(hub, c.name, c.kind), base), c.expected)
        << c.name;
}

}  // namespace
}  // namespace tavrin::platform
