/*
 * Tests starting and stopping the machines hub against fake hub programs. It covers start_hub,
 * stop_hub and start_hub_if_enabled, the hub key in a keychain, the keep-awake child, and the
 * rules on the data folder. HubApp wires a FakeApp with resources linked to the fakes' folder, a
 * Shell, a keychain, a Hub, and fake tray and sign-in services. Its destructor stops the hub and
 * removes the tray, so no test leaves processes, icons or keys behind. Helpers read back the
 * agent's stdin lines, count threads by name in /proc, and search files for the key. Several tests
 * race starts and stops from threads, then check that one supervisor thread and no extra children
 * remain.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/hub/app_paths.h"
#include "core/hub/hub_tray.h"
#include "core/hub/key.h"
#include "core/hub/settings.h"
#include "core/hub/start.h"
#include "core/state/shell.h"
#include "eventually.h"
#include "fake_app.h"
#include "hub_fakes.h"
#include "hub_shell_fakes.h"
#include "memory_keychain.h"
#include "shell/keep_awake.h"
#include "shell/linux/keychain_secret.h"
#include "shell/linux/linux_spawner.h"
#include "spawners.h"

namespace tavrin::hub {
namespace {

using namespace std::chrono_literals;
using test::FakeHubFolders;
namespace sfs = std::filesystem;

// Control line for the fake agent. Its set-up run prints a progress line and then the JSON answer
// with the image server settings, which a start needs before the agent runs.
constexpr const char* kGoodSetup =
    R"(setup.stdout=preparing\n{"ok":true,"orthanc_config":"cfg"}\n)";

using test::eventually;

// Spawner for the keep-awake tests, which start children directly rather than through a hub.
LinuxSpawner spawner;

// Counts this process's threads whose comm, read from /proc/self/task, equals name. The kernel
// cuts comm to 15 characters, so only names that short can ever match.
int threads_named(const std::string& name) {
  int n = 0;
  for (const auto& task : sfs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string text;
    std::getline(comm, text);
    n += text == name;
  }
  return n;
}

// Returns the lines the fake agent recorded reading on stdin, with the 12-character "agent stdin "
// prefix cut off.
std::vector<std::string> agent_inputs(const std::string& agent) {
  std::vector<std::string> lines;
  for (const auto& e : FakeHubFolders::events(agent))
    if (e.rfind("agent stdin ", 0) == 0) lines.push_back(e.substr(12));
  return lines;
}

// Reads the stored hub key item. If it is missing, the calling test fails through EXPECT_EQ and an
// empty string is returned.
std::string stored_key(platform::Keychain& k) {
  std::string data;
  EXPECT_EQ(k.copy_matching(kHubKeyService, kHubKeyAccount, data), platform::Keychain::kSuccess);
  return data;
}

// True while the hub's keep-awake slot holds a value, read under the slot's guard.
bool keep_awake_held(Hub& hub) {
  return hub.keep_awake.with([](const std::optional<KeepAwake>& k) { return k.has_value(); });
}

// An app over the fake hub programs: resources/hub is the fakes' folder, the data folder is
// theirs, and a Shell names the settings folder.
struct HubApp {
  // The default settings turn the hub on, unlike Settings{}. The resources link and the agent's
  // control are put in place before the hub is built. A key left by an earlier test is removed
  // first, so the first start must make one.
  explicit HubApp(std::shared_ptr<platform::Keychain> keychain = nullptr,
                  Settings settings = Settings{true, std::nullopt, std::nullopt, false}) {
    sfs::create_directories(dirs.root + "/app");
    // The app looks for the hub programs in resources/hub, so this link points that name at the
    // fakes.
    sfs::create_symlink(dirs.resources, dirs.root + "/app/hub");
    FakeHubFolders::control(dirs.agent(), {kGoodSetup});
    app.manage(std::make_shared<AppResources>(AppResources{dirs.root + "/app"}));
    shell->identifier = "net.tavrin.test.hubstart";
    app.manage(shell);
    // Without a keychain given, the Secret Service one is used, so tests that pass none go through
    // the session keyring.
    if (!keychain) keychain = std::make_shared<platform::SecretServiceKeychain>();
    this->keychain = keychain;
    (void)keychain->remove(kHubKeyService, kHubKeyAccount);
    app.fake_services().keychain = keychain;
    // A data_dir the caller set is kept; tests of the data folder rules change it later through
    // the settings guard.
    if (!settings.data_dir) settings.data_dir = dirs.data;
    hub = std::make_shared<Hub>(settings);
    app.manage(hub);
    app.fake_services().trays = trays;
    app.fake_services().sign_in = sign_in;
    app.fake_services().spawner = test::linux_spawner();
  }
  // Stops the hub before removing the tray, waits up to 10 s for every tray to go, then deletes
  // the key so the next HubApp starts without one.
  ~HubApp() {
    stop_hub(*hub);
    remove_hub_tray(app);
    EXPECT_TRUE(trays->wait_all_gone(10s));
    (void)keychain->remove(kHubKeyService, kHubKeyAccount);
  }

  FakeHubFolders dirs;
  std::shared_ptr<Shell> shell = std::make_shared<Shell>();
  std::shared_ptr<platform::Keychain> keychain;
  std::shared_ptr<Hub> hub;
  std::shared_ptr<test::FakeTrayFactory> trays = std::make_shared<test::FakeTrayFactory>();
  std::shared_ptr<test::FakeSignInService> sign_in = std::make_shared<test::FakeSignInService>();
  // Declared last, so it is the first member destroyed, after the destructor body has already
  // stopped the hub.
  test::FakeApp app;
};

// Every regular file under `root` whose bytes hold `needle`, but the fakes' event records.
std::vector<std::string> files_holding(const std::string& root, const std::string& needle) {
  std::vector<std::string> found;
  std::error_code ec;
  // The error_code forms keep the walk from throwing; an error ends the loop, and a root that
  // cannot be opened yields nothing.
  for (auto it = sfs::recursive_directory_iterator(root, ec); !ec && it != sfs::end(it);
       it.increment(ec)) {
    // Only regular files are read. .events files are skipped because the fakes record the key
    // there as the stdin they read.
    if (!it->is_regular_file(ec) || it->path().extension() == ".events") continue;
    if (test::read_text(it->path()).find(needle) != std::string::npos) found.push_back(it->path());
  }
  return found;
}

TEST(HubStart, KeyIsMadeOnceAndReachesOnlyTheAgent) {
  HubApp h;
  // Child processes before the start, compared with those after the stop.
  const auto before = test::child_pids();
  ASSERT_TRUE(start_hub(*h.hub, h.app));
  EXPECT_TRUE(hub_is_running(*h.hub));
  EXPECT_TRUE(app_hub_is_running(h.app));
  // The agent reads stdin after start_hub has returned, so the test waits for exactly one line.
  ASSERT_TRUE(eventually([&] { return agent_inputs(h.dirs.agent()).size() == 1; }));

  const std::string text = stored_key(*h.keychain);
  ASSERT_EQ(text.size(), 44u);
  // The stored text must turn back into a key; its bytes are used below to search for the raw
  // form.
  const auto key = hub_key_from_item(text);
  ASSERT_TRUE(key);
  // The key reaches the agent only as a JSON object on stdin.
  EXPECT_EQ(agent_inputs(h.dirs.agent())[0], "{\"hub_key\":\"" + text + "\"}");
  EXPECT_TRUE(keep_awake_held(*h.hub));

  stop_hub(*h.hub);
  EXPECT_FALSE(hub_is_running(*h.hub));
  EXPECT_FALSE(keep_awake_held(*h.hub));
  EXPECT_EQ(test::child_pids(), before) << "no child outlives the stop";
  EXPECT_TRUE(test::processes_mentioning(h.dirs.root).empty());
  // The stop removes both pid files as well as ending the processes.
  EXPECT_FALSE(sfs::exists(h.dirs.pid_file("agent")));
  EXPECT_FALSE(sfs::exists(h.dirs.pid_file("orthanc")));

  // The next start reads the same key.
  ASSERT_TRUE(start_hub(*h.hub, h.app));
  // The second start feeds the agent a second line. It must equal the first, showing the key was
  // read back and not made again.
  ASSERT_TRUE(eventually([&] { return agent_inputs(h.dirs.agent()).size() == 2; }));
  EXPECT_EQ(agent_inputs(h.dirs.agent())[1], agent_inputs(h.dirs.agent())[0]);
  EXPECT_EQ(stored_key(*h.keychain), text);

  // Neither in the agent's arguments nor in any file but the keyring's own (encrypted).
  for (const auto& e : FakeHubFolders::events(h.dirs.agent())) {
    // Every other event, the argument lines included, must not contain the key text.
    if (e.rfind("agent stdin ", 0) != 0) {
      EXPECT_EQ(e.find(text), std::string::npos) << e;
    }
  }
  // The key's raw bytes, searched for alongside its text form.
  const std::string raw(key->bytes().begin(), key->bytes().end());
  // Both the fakes' tree and HOME are searched, since files the program or keyring writes for the
  // user can land under HOME.
  for (const std::string& root : {h.dirs.root, std::string(std::getenv("HOME"))}) {
    EXPECT_EQ(files_holding(root, text), std::vector<std::string>{}) << root;
    EXPECT_EQ(files_holding(root, raw), std::vector<std::string>{}) << root;
  }
}

TEST(HubStart, WhileRunningItDoesNothingElse) {
  // A MemoryKeychain counts reads, which shows whether the second start touched the keychain at
  // all.
  auto keychain = std::make_shared<test::MemoryKeychain>();
  HubApp h(keychain);
  ASSERT_TRUE(start_hub(*h.hub, h.app));
  const int reads = keychain->reads();
  // The keep-awake child's pid; a second start must keep that child rather than replace it.
  const auto awake = h.hub->keep_awake.with([](auto& k) { return k->pid(); });
  ASSERT_TRUE(start_hub(*h.hub, h.app));
  EXPECT_EQ(keychain->reads(), reads) << "no keychain access";
  // Two starts still leave a single supervisor thread.
  EXPECT_EQ(threads_named("tavrin-hub"), 1);
  EXPECT_EQ(h.hub->keep_awake.with([](auto& k) { return k->pid(); }), awake);
}

TEST(HubStart, OverlappingStartsLeaveOneSupervisor) {
  HubApp h;
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  // Eight threads race start_hub. Each must report success, whether it started the hub or found it
  // already running.
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { ok += start_hub(*h.hub, h.app) ? 1 : 0; });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 8);
  EXPECT_EQ(threads_named("tavrin-hub"), 1);
  ASSERT_TRUE(eventually([&] { return agent_inputs(h.dirs.agent()).size() == 1; }));
  // The pause gives any late duplicate set-up or agent start time to show before the counts.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(FakeHubFolders::count(h.dirs.agent(), "setup start"), 1);
  EXPECT_EQ(FakeHubFolders::count(h.dirs.agent(), "agent start"), 1);
}

TEST(HubStart, StartsAndStopsThatOverlapLeaveNothingBehind) {
  HubApp h(std::make_shared<test::MemoryKeychain>());
  const auto before = test::child_pids();
  std::atomic<bool> done{false};
  // Stops in a tight loop while starts happen, so each start can be undone at any point of its
  // work.
  std::thread stopper([&] {
    while (!done) stop_hub(*h.hub);
  });
  // Each start must still report success even if the stopper ends it right after.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(start_hub(*h.hub, h.app));
  done = true;
  stopper.join();
  // A last stop after the stopper has finished, so the hub is surely down before the checks.
  stop_hub(*h.hub);
  EXPECT_FALSE(keep_awake_held(*h.hub));
  EXPECT_EQ(threads_named("tavrin-hub"), 0);
  EXPECT_EQ(test::child_pids(), before);
}

TEST(HubStart, StopWhileStoppedOnlyEmptiesTheKeepAwakeSlot) {
  HubApp h(std::make_shared<test::MemoryKeychain>());
  Command sleeper;
  sleeper.program = "/bin/sleep";
  sleeper.args = {"100"};
  sleeper.in = Stdio::null();
  // A keep-awake that is only a sleeping child, put in the slot while the hub itself is not
  // running.
  KeepAwake held = start_keep_awake(spawner, std::move(sleeper));
  ASSERT_TRUE(held.holds_child());
  const pid_t pid = *held.pid();
  h.hub->keep_awake.set(std::move(held));

  const auto start = std::chrono::steady_clock::now();
  stop_hub(*h.hub);
  // With no supervisor thread to join, the stop returns at once.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "nothing to wait for";
  EXPECT_FALSE(keep_awake_held(*h.hub));
  // Signal 0 sends nothing and only checks whether the pid still exists.
  EXPECT_NE(::kill(pid, 0), 0) << "killed and reaped";
  // Repeated stops through the hub, the app and the task must all be harmless when nothing runs.
  stop_hub(*h.hub);
  stop_hub(h.app);
  stop_hub_task(h.app);
  EXPECT_FALSE(hub_is_running(*h.hub));
}

TEST(HubStart, FailuresLeaveTheHubStopped) {
  // Each case breaks one input. The expected error prefix and whether the key got stored show how
  // far the start went before failing.
  enum class Break { Resources, AgentFolder, SettingsFolder, DataFolder, Keychain };
  const struct {
    Break what;
    std::string error_start;
    bool key_stored;
  } cases[] = {
      {Break::Resources, "this copy of Tavrin Hospital does not include the machines hub", false},
      {Break::AgentFolder, "this copy of Tavrin Hospital does not include the machines hub", false},
      {Break::SettingsFolder, "no settings folder", false},
      {Break::DataFolder, "could not make ", true},
      {Break::Keychain, "the keyring refused the hub key: error code -61", false},
  };
  // A fresh keychain and HubApp per case, so no case sees another's key, folders or hub state.
  for (const auto& c : cases) {
    auto keychain = std::make_shared<test::MemoryKeychain>();
    HubApp h(keychain);
    std::string data_dir;
    switch (c.what) {
      case Break::Resources:
        // Removing the agent program gives the same error as a copy without the hub.
        sfs::remove(h.dirs.agent());
        break;
      case Break::AgentFolder:
        // A folder where the agent program should be counts as missing too.
        sfs::remove(h.dirs.agent());
        sfs::create_directory(h.dirs.agent());
        break;
      case Break::SettingsFolder:
        // An empty identifier leaves no settings folder to name.
        h.shell->identifier = "";
        break;
      case Break::DataFolder:
        // A plain file on the data folder's path makes creating the folder fail. As key_stored
        // shows, this comes after the key was stored.
        test::write_text(h.dirs.root + "/file", "");
        data_dir = h.dirs.root + "/file/hub";
        h.hub->settings.with([&](Settings& s) { s.data_dir = data_dir; });
        break;
      case Break::Keychain:
        // Keychain writes fail with this status, which then appears in the error text.
        keychain->fail_writes(-61);
        break;
    }
    const auto started = start_hub(*h.hub, h.app);
    ASSERT_FALSE(started) << c.error_start;
    EXPECT_EQ(started.error().rfind(c.error_start, 0), 0u) << started.error();
    if (c.what == Break::DataFolder) {
      EXPECT_EQ(started.error().rfind("could not make " + data_dir + ": ", 0), 0u);
      // The error carries the OS error number in parentheses.
      EXPECT_NE(started.error().find("(os error "), std::string::npos) << started.error();
    }
    EXPECT_FALSE(hub_is_running(*h.hub));
    EXPECT_FALSE(keep_awake_held(*h.hub));
    EXPECT_EQ(threads_named("tavrin-hub"), 0);
    std::string data;
    // copy_matching returns 0 when an item exists, so this compares the key's presence with
    // key_stored.
    EXPECT_EQ(keychain->copy_matching(kHubKeyService, kHubKeyAccount, data) == 0, c.key_stored);
  }
}

// A data folder someone else prepared, as another user of the computer can under /tmp when
// HOME is not set: the hub does not start, says why (the icon shows it, as any failed start),
// and nothing is written there.
TEST(HubStart, ADataFolderThatIsNotTheUsersAloneIsNotUsed) {
  // Cases with another user's files need chown, so they run only as root.
  const bool root = ::geteuid() == 0;
  const uid_t nobody = 65534;
  struct Case {
    const char* name;
    bool needs_root;
    // Plants in `base`, the folder that stands for /tmp; the data folder is base/Library/Hub.
    std::function<void(const std::string& base)> plant;
    std::string at_fault;  // under base
    std::string why;
  };
  const auto hub = [](const std::string& base) { return base + "/Library/Hub"; };
  const Case cases[] = {
      {"a folder on the way of another user's", true,
       [](const std::string& base) {
         sfs::create_directories(base + "/Library");
         ASSERT_EQ(::chown((base + "/Library").c_str(), nobody, nobody), 0);
       },
       "/Library", "belongs to another user"},
      {"the data folder of another user's", true,
       [&](const std::string& base) {
         sfs::create_directories(hub(base));
         ASSERT_EQ(::chmod(hub(base).c_str(), 0700), 0);
         ASSERT_EQ(::chown(hub(base).c_str(), nobody, nobody), 0);
       },
       "/Library/Hub", "belongs to another user"},
      {"a data folder open to all", false,
       [&](const std::string& base) {
         sfs::create_directories(hub(base));
         ASSERT_EQ(::chmod(hub(base).c_str(), 0777), 0);
       },
       "/Library/Hub", "can be changed by other users"},
      {"a folder on the way open to all", false,
       [](const std::string& base) {
         sfs::create_directories(base + "/Library");
         ASSERT_EQ(::chmod((base + "/Library").c_str(), 0777), 0);
       },
       "/Library", "can be changed by other users"},
      {"logs a link to elsewhere", false,
       [&](const std::string& base) {
         sfs::create_directories(hub(base));
         sfs::create_directories(base + "/elsewhere");
         // logs becomes a link to a folder outside the data folder; the last check of the loop
         // makes sure nothing was written through it.
         sfs::create_directory_symlink(base + "/elsewhere", hub(base) + "/logs");
       },
       "/Library/Hub/logs", "is a link"},
      {"a planted pid file", true,
       [&](const std::string& base) {
         sfs::create_directories(hub(base) + "/run");
         // The planted pid file names this test's own process, so acting on it would signal the
         // test itself.
         test::write_text(hub(base) + "/run/agent.pid", std::to_string(::getpid()));
         ASSERT_EQ(::chown((hub(base) + "/run/agent.pid").c_str(), nobody, nobody), 0);
       },
       "/Library/Hub/run/agent.pid", "belongs to another user"},
      {"a pid file that is a link", false,
       [&](const std::string& base) {
         sfs::create_directories(hub(base) + "/run");
         // The pid file links to a system file that must never be written through.
         sfs::create_symlink("/etc/passwd", hub(base) + "/run/orthanc.pid");
       },
       "/Library/Hub/run/orthanc.pid", "is a link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Root-only cases are skipped one by one; the skip is reported after the loop so the other
    // cases still run.
    if (c.needs_root && !root) continue;
    HubApp h(std::make_shared<test::MemoryKeychain>());
    const std::string base = h.dirs.root + "/tmp";
    sfs::create_directory(base);
    // Sticky and writable by all, like /tmp, so the base alone is no reason to refuse. The error
    // must name the planted part instead.
    ASSERT_EQ(::chmod(base.c_str(), 01777), 0);  // as /tmp
    c.plant(base);
    h.hub->settings.with([&](Settings& s) { s.data_dir = hub(base); });
    const auto started = start_hub(*h.hub, h.app);
    ASSERT_FALSE(started);
    // The message names the path at fault, base plus at_fault, followed by the reason.
    EXPECT_EQ(started.error(),
              "the data folder is not this user's alone: " + base + c.at_fault + " " + c.why);
    EXPECT_FALSE(hub_is_running(*h.hub));
    // The refusal comes before the set-up program runs at all.
    EXPECT_EQ(FakeHubFolders::count(h.dirs.agent(), "setup start"), 0);
    EXPECT_FALSE(sfs::exists(hub(base) + "/logs/hub-agent.log"));
    // The link's target may exist only if it stayed empty.
    EXPECT_TRUE(!sfs::exists(base + "/elsewhere") || sfs::is_empty(base + "/elsewhere"));
  }
  if (!root) GTEST_SKIP() << "the cases with another user's files need root";
}

// Returns the permission bits including setuid, setgid and sticky. When stat fails the result is
// 0, so a missing path reads as mode 0.
unsigned mode_of(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A data folder named in hub.json is used as it is: its mode is kept and a link to it is
// followed; the folders the program makes in it are the user's alone. It is refused only when
// it is another user's or others can change it.
TEST(HubStart, ADataFolderNamedInSettingsIsUsedAsItIs) {
  const bool root = ::geteuid() == 0;
  const uid_t nobody = 65534;
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  struct Case {
    const char* name;
    bool needs_root;
    // Prepares in `base` and gives the data folder to name; `real` is the folder it leads to.
    std::function<std::string(const std::string& base, std::string& real)> prepare;
    std::string refused;  // empty: started; else what the error says after the path
  };
  const Case cases[] = {
      {"a folder open to all to read, with a report in it", false,
       [](const std::string& base, std::string& real) {
         // A 0755 folder holding a 0644 file checks that a folder others can read is used without
         // being narrowed.
         real = base + "/open";
         sfs::create_directory(real);
         ::chmod(real.c_str(), 0755);
         test::write_text(real + "/report.txt", "kept");
         ::chmod((real + "/report.txt").c_str(), 0644);
         return real;
       },
       ""},
      {"the home folder", false,
       [home](const std::string&, std::string& real) {
         // The real home folder. The run and logs folders the start makes in it are removed after
         // this case.
         real = home;
         return real;
       },
       ""},
      {"a link to a folder", false,
       [](const std::string& base, std::string& real) {
         // The real folder is 0750 and the link is what gets named. Mode checks go to the real
         // folder the link leads to.
         real = base + "/real";
         sfs::create_directory(real);
         ::chmod(real.c_str(), 0750);
         sfs::create_directory_symlink(real, base + "/link");
         return base + "/link";
       },
       ""},
      {"another user's folder", true,
       [nobody](const std::string& base, std::string& real) {
         real = base + "/theirs";
         sfs::create_directory(real);
         ::chmod(real.c_str(), 0755);
         // EXPECT rather than ASSERT, because ASSERT cannot be used in a lambda that returns a
         // value.
         EXPECT_EQ(::chown(real.c_str(), nobody, nobody), 0);
         return real;
       },
       "belongs to another user"},
      {"a link to another user's folder", true,
       [nobody](const std::string& base, std::string& real) {
         real = base + "/theirs";
         sfs::create_directory(real);
         EXPECT_EQ(::chown(real.c_str(), nobody, nobody), 0);
         sfs::create_directory_symlink(real, base + "/to-theirs");
         return base + "/to-theirs";
       },
       "belongs to another user"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && !root) continue;
    HubApp h(std::make_shared<test::MemoryKeychain>());
    std::string real;
    const std::string named = c.prepare(h.dirs.root, real);
    // The mode before the start, to show the start leaves it as it was, whether the folder is
    // accepted or refused.
    const unsigned mode = mode_of(real);
    h.hub->settings.with([&](Settings& s) { s.data_dir = named; });
    const auto started = start_hub(*h.hub, h.app);
    EXPECT_EQ(mode_of(real), mode) << "its mode is kept";
    if (!c.refused.empty()) {
      ASSERT_FALSE(started);
      EXPECT_EQ(started.error(),
                "the data folder is not this user's alone: " + real + " " + c.refused);
      EXPECT_FALSE(hub_is_running(*h.hub));
      // A refused folder gets no run folder made in it.
      EXPECT_FALSE(sfs::exists(real + "/run"));
      continue;
    }
    ASSERT_TRUE(started) << started.error();
    // The agent is told the folder as it was named.
    EXPECT_TRUE(
        eventually([&] { return FakeHubFolders::has(h.dirs.agent(), "agent arg " + named); }));
    // The folders the start makes inside are 0700, whatever the mode of the folder they sit in.
    for (const std::string& made : {real + "/run", real + "/logs"})
      EXPECT_EQ(mode_of(made), 0700u) << made;
    if (sfs::exists(real + "/report.txt")) {
      EXPECT_EQ(mode_of(real + "/report.txt"), 0644u);
    }
    stop_hub(*h.hub);
    // Only the home case leaves folders outside the fakes' tree, so only there are they removed by
    // hand.
    if (real == home) {
      sfs::remove_all(real + "/run");
      sfs::remove_all(real + "/logs");
    }
  }
  if (!root) GTEST_SKIP() << "the cases with another user's folder need root";
}

// The data folder the program picks itself, under HOME, is the user's alone, also when it was
// there already and others could read it.
TEST(HubStart, TheDefaultDataFolderIsClosedToOtherUsers) {
  HubApp h(std::make_shared<test::MemoryKeychain>());
  // Clearing data_dir makes the hub pick its own folder.
  h.hub->settings.with([](Settings& s) { s.data_dir.reset(); });
  // Computed the same way the hub does, from the app's home service and the hub settings, so the
  // test prepares that exact path.
  const std::string data = hub_data_dir(*h.app.services().home, hub_settings(*h.hub));
  ASSERT_EQ(data.rfind(std::getenv("HOME"), 0), 0u) << data;
  sfs::create_directories(data);
  // A folder already there with 0755 must be narrowed to 0700 by the start.
  ASSERT_EQ(::chmod(data.c_str(), 0755), 0);
  ASSERT_TRUE(start_hub(*h.hub, h.app));
  for (const std::string& folder : {data, data + "/run", data + "/logs"})
    EXPECT_EQ(mode_of(folder), 0700u) << folder;
  stop_hub(*h.hub);
  // This folder is under the real HOME, outside the fakes' tree, so it is removed here.
  sfs::remove_all(data);
}

TEST(HubStart, IfEnabledStartsThenShowsTheIconAndRegistersEachTime) {
  HubApp h(std::make_shared<test::MemoryKeychain>());
  (void)start_hub_if_enabled(h.app, kKeyWaitAsked);
  EXPECT_TRUE(hub_is_running(*h.hub));
  EXPECT_NE(h.trays->tray("machines-hub"), nullptr);
  // Registration at sign-in happens in the background, so the test waits up to 10 s for the first
  // call.
  EXPECT_TRUE(h.sign_in->wait_for("register", 1, 10s));

  // Again while running: the icon stays single, the registration is repeated.
  (void)start_hub_if_enabled(h.app, kKeyWaitAsked);
  // builds counts tray constructions; one means the second call reused the existing icon.
  EXPECT_EQ(h.trays->builds(), 1);
  EXPECT_TRUE(h.sign_in->wait_for("register", 2, 10s));
  EXPECT_EQ(threads_named("tavrin-hub"), 1);
}

TEST(HubStart, IfEnabledDoesNothingWhenOffAndAFailureShowsInTheIconTillTheNextAsk) {
  // Settings{} leaves the hub off.
  HubApp off(std::make_shared<test::MemoryKeychain>(), Settings{});
  EXPECT_EQ(start_hub_if_enabled(off.app, kKeyWaitAsked), StartOutcome::Off);
  EXPECT_FALSE(hub_is_running(*off.hub));

  HubApp failing(std::make_shared<test::MemoryKeychain>());
  const std::string agent = failing.dirs.agent();
  // Moving the agent away makes the start fail the same way as a copy without the hub.
  sfs::rename(agent, agent + ".away");
  EXPECT_EQ(start_hub_if_enabled(failing.app, kKeyWaitAsked), StartOutcome::Failed);
  EXPECT_FALSE(hub_is_running(*failing.hub));
  // Quietly: no dialog, but the icon, whose line says why.
  EXPECT_EQ(failing.trays->builds(), 1);
  // The status line joins the running status with the start error kept on the hub.
  EXPECT_EQ(hub_status_line(running_hub_status(*failing.hub), failing.hub->start_error.get()),
            "Machines hub: this copy of Tavrin Hospital does not include the machines hub");

  // The pause lets any late tray build or sign-in call show up before the checks.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(off.trays->builds(), 0);
  // Neither an off hub nor a failed start registers at sign-in.
  for (HubApp* h : {&off, &failing}) EXPECT_TRUE(h->sign_in->calls().empty());

  // The next ask starts it; the line no longer names the failure.
  sfs::rename(agent + ".away", agent);
  EXPECT_EQ(start_hub_if_enabled(failing.app, kKeyWaitAsked), StartOutcome::Started);
  EXPECT_TRUE(hub_is_running(*failing.hub));
  // A successful start clears the stored error.
  EXPECT_EQ(failing.hub->start_error.get(), std::nullopt);
  EXPECT_EQ(failing.trays->builds(), 1);
  EXPECT_TRUE(failing.sign_in->wait_for("register", 1, 10s));

  // A FakeApp that manages no hub: the start reports Off, and stopping is harmless.
  test::FakeApp no_hub;
  EXPECT_EQ(start_hub_if_enabled(no_hub, kKeyWaitAsked), StartOutcome::Off);
  stop_hub(no_hub);
  EXPECT_FALSE(app_hub_is_running(no_hub));
}

TEST(HubKeepAwake, CommandHoldsOffIdleUntilTheAppEnds) {
  // The inhibitor wraps tail --pid on the given pid, so the inhibition lasts until that process
  // ends.
  const Command c = keep_awake_command(4321);
  EXPECT_EQ(c.program, "/usr/bin/systemd-inhibit");
  EXPECT_EQ(c.args, (std::vector<std::string>{"--what=idle", "--who=Tavrin Hospital",
                                              "--why=The machines hub is running", "--mode=block",
                                              "/usr/bin/tail", "--pid=4321", "-f", "/dev/null"}));
  // A group of its own lets ending it reach tail as well as the inhibitor.
  EXPECT_TRUE(c.own_process_group);
  EXPECT_EQ(c.in.kind, Stdio::Kind::Null);
  EXPECT_EQ(c.out.kind, Stdio::Kind::Null);
  EXPECT_EQ(c.err.kind, Stdio::Kind::Null);
  EXPECT_EQ(c.cwd, std::nullopt);

  // A program path that does not exist leaves no child instead of failing the call.
  EXPECT_FALSE(start_keep_awake(spawner, keep_awake_command(getpid(), "/nonexistent/inhibit"))
                   .holds_child());
}

TEST(HubKeepAwake, EndingItEndsWhatItStarted) {
  FakeHubFolders dirs;
  const std::string grandchild = dirs.root + "/grandchild.pid";
  Command c;
  c.program = "/bin/sh";
  // The shell backgrounds a sleeper, writes its pid to the file and waits, so the sleeper is a
  // grandchild in the same process group.
  c.args = {"-c", "sleep 100 & echo $! > '" + grandchild + "'; wait"};
  c.in = Stdio::null();
  c.own_process_group = true;
  KeepAwake k = start_keep_awake(spawner, std::move(c));
  ASSERT_TRUE(k.holds_child());
  ASSERT_TRUE(eventually([&] { return !test::read_text(grandchild).empty(); }));
  const pid_t sleeper = std::stoi(test::read_text(grandchild));
  // The grandchild shares the group, so ending it must reach the grandchild too.
  k.end();
  EXPECT_FALSE(k.holds_child());
  // The grandchild was killed; init reaps it.
  EXPECT_TRUE(eventually([&] {
    const std::string stat = test::read_text("/proc/" + std::to_string(sleeper) + "/stat");
    // An empty read means the process is gone; a Z state in /proc stat means it was killed and is
    // waiting to be reaped.
    return stat.empty() || stat.find(") Z") != std::string::npos;
  }));
}

TEST(HubKeepAwake, OneThatEndsByItselfIsReapedAtOnce) {
  Command c;
  c.program = "/bin/true";
  c.in = Stdio::null();
  c.own_process_group = true;
  // /bin/true exits at once, without being ended.
  KeepAwake k = start_keep_awake(spawner, std::move(c));
  ASSERT_TRUE(k.holds_child());
  const pid_t pid = *k.pid();
  // No zombie while the hub goes on running: the process is gone from the table.
  EXPECT_TRUE(eventually([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; }));
  // Calling end after the child is already gone must still leave no children.
  k.end();
  EXPECT_TRUE(test::child_pids().empty());
}

}  // namespace
}  // namespace tavrin::hub
