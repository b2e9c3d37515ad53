// The files the program keeps, damaged every way and written under kill -9: a reader never
// throws, blocks or grows, and a write leaves the old file or the new one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "core/hub/child.h"
#include "shell/linux/linux_spawner.h"
#include "shell/window_state_file.h"
#include "test_clocks.h"
#include "util/fs.h"

namespace tavrin {
namespace {

namespace sfs = std::filesystem;
using namespace std::chrono_literals;

// Shared spawner handed to `hub::kill_stale` in the pid-file test.
LinuxSpawner spawner;

class KeptFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (sfs::temp_directory_path() / "tavrin-kept-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    sfs::remove_all(dir_, ec);
  }

  // `fs` in this file is the project's util namespace under test, while `sfs` is std::filesystem.
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    for (const auto& e : sfs::directory_iterator(dir_)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }

  // Every way a kept file can be damaged, made at `p`.
  struct Damage {
    std::string name;
    std::function<void(const std::string&)> make;
  };
  // A FIFO or a link to /dev/zero would hang or grow a naive reader. A folder or dangling link
  // cannot be opened as a file. The last entry is one byte over `kKeptFileLimit`.
  static std::vector<Damage> damages() {
    return {
        {"a folder", [](const std::string& p) { sfs::create_directory(p); }},
        {"a FIFO", [](const std::string& p) { ::mkfifo(p.c_str(), 0600); }},
        {"a link to /dev/zero", [](const std::string& p) { sfs::create_symlink("/dev/zero", p); }},
        {"a dangling link", [](const std::string& p) { sfs::create_symlink("nowhere", p); }},
        {"too large",
         [](const std::string& p) {
           (void)fs::write_file(p, std::string(fs::kKeptFileLimit + 1, '['));
         }},
    };
  }

  sfs::path dir_;
};

TEST_F(KeptFiles, ReaderRefusesWhatIsNoSmallRegularFile) {
  for (const auto& d : damages()) {
    const std::string p = path("kept.json");
    d.make(p);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(fs::read_file(p)) << d.name;
    // The one-second bound is what catches a reader that blocked on the FIFO or kept reading
    // /dev/zero.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << d.name;
    std::error_code ec;
    // Each damage is made at the same path, so the previous one is removed first.
    sfs::remove_all(p, ec);
  }
  EXPECT_FALSE(fs::read_file(path("missing")));
  ASSERT_TRUE(fs::write_file(path("empty"), ""));
  // An empty file is a valid read, unlike a missing one.
  EXPECT_EQ(fs::read_file(path("empty")).value(), "");
  const std::string whole(fs::kKeptFileLimit, 'x');
  ASSERT_TRUE(fs::write_file(path("full"), whole));
  // Exactly `kKeptFileLimit` bytes still reads back, so the limit is inclusive.
  EXPECT_EQ(fs::read_file(path("full")).value(), whole);
  // A smaller bound passed by the caller overrides the default limit.
  EXPECT_FALSE(fs::read_file(path("full"), 10)) << "a reader's own bound";
}

TEST_F(KeptFiles, WindowStateAndPidFileReadersTakeDamageAsNoFile) {
  for (const auto& d : damages()) {
    const std::string state = path(".window-state.json");
    d.make(state);
    platform::WindowStateStore store{sfs::path(state)};
    EXPECT_FALSE(store.get("main")) << d.name;

    const std::string pid = path("agent.pid");
    d.make(pid);
    test::ManualClock clock;
    // `ManualClock` records any sleep. Zero sleep shows that `kill_stale` waited on no process for
    // damaged pid files.
    hub::kill_stale(pid, "tavrin-orrel-hub", spawner, clock);
    EXPECT_EQ(clock.slept(), 0s) << d.name;
    std::error_code ec;
    sfs::remove_all(state, ec);
    sfs::remove_all(pid, ec);
  }
  // Deep nesting within the size bound is refused, not followed.
  ASSERT_TRUE(fs::write_file(path("deep.json"), std::string(60000, '[')));
  EXPECT_FALSE(platform::WindowStateStore(path("deep.json")).get("main"));
  const std::string good = R"({"main":{"width":800,"height":600,"maximized":false}})";
  ASSERT_TRUE(fs::write_file(path("good.json"), good));
  EXPECT_TRUE(platform::WindowStateStore(path("good.json")).get("main"));
}

TEST_F(KeptFiles, WriteReplacesWholeAndLeavesNothingBeside) {
  const std::string p = path("prefs.json");
  ASSERT_TRUE(fs::write_file(p, "old"));
  ASSERT_TRUE(fs::write_file(p, "new"));
  EXPECT_EQ(fs::read_file(p).value(), "new");
  EXPECT_EQ(entries(), std::vector<std::string>{"prefs.json"});
  // A folder in the way is an error and stays.
  sfs::create_directory(path("hub.json"));
  EXPECT_FALSE(fs::write_file(path("hub.json"), "{}"));
  EXPECT_TRUE(sfs::is_directory(path("hub.json")));
  // The failed write leaves no temporary file next to the folder.
  EXPECT_EQ(entries(), (std::vector<std::string>{"hub.json", "prefs.json"}));
}

TEST_F(KeptFiles, FullDiskKeepsTheOldFile) {
  const std::string p = path("hub.json");
  ASSERT_TRUE(fs::write_file(p, "{\"old\":1}"));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A file-size limit stands in for a full disk.
    ::signal(SIGXFSZ, SIG_IGN);
    // A 4-byte limit makes the 100-byte write fail partway.
    const rlimit small{4, 4};
    ::setrlimit(RLIMIT_FSIZE, &small);
    ::_exit(fs::write_file(p, std::string(100, 'n')) ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "the failure is reported";
  EXPECT_EQ(fs::read_file(p).value(), "{\"old\":1}");
  // The failed write also removed its own temporary file.
  EXPECT_EQ(entries(), std::vector<std::string>{"hub.json"});
}

TEST_F(KeptFiles, KillDuringWritesLeavesOldOrNew) {
  const std::string p = path("preferences.json");
  const std::string a(3000, 'a');
  const std::string b(5000, 'b');
  ASSERT_TRUE(fs::write_file(p, a));
  // A fixed seed makes the sequence of kill delays repeat from run to run.
  std::mt19937 random(15);
  const auto until = std::chrono::steady_clock::now() + 30s;
  int kills = 0;
  for (; kills < 200 && std::chrono::steady_clock::now() < until; ++kills) {
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      // The writer alternates between the 3000-byte and 5000-byte contents forever until it is
      // killed. Different sizes make a torn file show in the printed size.
      for (unsigned i = 0;; ++i) (void)fs::write_file(p, i % 2 ? a : b);
    }
    // Random delays from 0 to 2999 microseconds land the kill at different points of a write.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
    ::kill(writer, SIGKILL);
    int status = 0;
    ::waitpid(writer, &status, 0);
    const auto text = fs::read_file(p);
    ASSERT_TRUE(text) << "after kill " << kills;
    ASSERT_TRUE(*text == a || *text == b) << "after kill " << kills << ": " << text->size();
  }
  // At least 50 rounds must fit in the 30-second cap, or the test proves little.
  EXPECT_GE(kills, 50);
  // The next write clears the temporary files the killed writers left.
  ASSERT_TRUE(fs::write_file(p, a));
  EXPECT_EQ(entries(), std::vector<std::string>{"preferences.json"});
}

}  // namespace
}  // namespace tavrin
