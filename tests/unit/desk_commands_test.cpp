/*
 * Drives the three desk secret commands through desk_invoke_handler on a FakeApp backed by an
 * in-memory keychain, checking each answer's text and the order of the checks. Each call wraps the
 * caller window and its arguments in a FakeInvocation; the handler settles it once, and keychain
 * work runs as app tasks that the fixture waits out. The tests show this order: missing arguments,
 * then the caller (the desk page in the window labelled main), then the slot, then the desk
 * folder, then the secret, and only then the keychain. The keychain's read and write counters show
 * that nothing was touched when an earlier check refused. The last test re-runs this binary as a
 * user with no home folder.
 */
#include "core/desk/desk.h"

#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <future>
#include <map>
#include <string>
#include <thread>

#include "core/desk/desk_guard.h"
#include "core/desk/keychain_item.h"
#include "core/state/app_config.h"
#include "core/state/shell.h"
#include "fake_app.h"
#include "memory_keychain.h"
#include "shell/keychain.h"
#include "temp_home.h"

namespace tavrin::desk {
namespace {

using Args = std::map<std::string, std::string>;
using platform::Keychain;

const std::string kId = "net.tavrin.desktop.hospital";
// The only page accepted as caller; the same page with a query or fragment also passes.
const std::string kDeskUrl = "tavrin-app://localhost/desk/index.html";
const std::string kUuid = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
// "p-" plus three UUIDs joined by dashes: 2 + 3 × 36 + 2 = 112 characters, so 111 or 113
// characters are bad slots.
const std::string kPersonSlot = "p-" + kUuid + "-" + kUuid + "-" + kUuid;
// A valid secret is 64 lowercase hex digits, i.e. 32 bytes; after a store, the keychain item holds
// kBase64 for it (checked in StoreFetchDeleteRoundTrip).
const std::string kHex = "e0e1e2e3e4e5e6e7e8e9eaebecedeeeff0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";
const std::string kBase64 = "4OHi4+Tl5ufo6err7O3u7/Dx8vP09fb3+Pn6+/z9/v8=";
// A second valid secret, used to show that a store replaces the first.
const std::string kOtherHex(64, '5');

// A fetch resolves to JSON: the secret as a quoted string, or null when nothing is stored.
std::string quoted(const std::string& text) { return "\"" + text + "\""; }

class DeskCommands : public ::testing::Test {
 protected:
  DeskCommands() {
    // The Shell's identifier is what the desk folder is derived from; the keychain is installed
    // before the desk window, labelled main, is added.
    auto shell = std::make_shared<Shell>();
    shell->identifier = kId;
    app_.manage(std::move(shell));
    app_.fake_services().keychain = keychain_;
    desk_ = app_.add_window("main", kDeskUrl);
  }

  // Dispatches a handled command, waits for its answer and for its tasks to end.
  test::Settled call(const std::string& command, const Args& args,
                     std::shared_ptr<platform::Window> window) {
    auto invocation = std::make_shared<test::FakeInvocation>(command, window, args);
    // The handler returns whether it took the command; an answer may come later from a task.
    EXPECT_TRUE(desk_invoke_handler(app_, command, invocation)) << command;
    const auto settled = invocation->wait();
    EXPECT_TRUE(app_.fake_tasks().wait_idle());
    // Every command must settle exactly once, whatever path it takes.
    EXPECT_EQ(invocation->settlements(), 1) << command;
    // A call that never settled becomes a rejection with a sentinel text, so expectations fail
    // instead of the test crashing.
    return settled.value_or(test::Settled{false, "<not settled>"});
  }
  test::Settled call(const std::string& command, const Args& args) {
    return call(command, args, desk_);
  }
  test::Settled store(const std::string& slot, const std::string& secret) {
    return call("desk_secret_store", {{"slot", slot}, {"secret", secret}});
  }
  test::Settled fetch(const std::string& slot) {
    return call("desk_secret_fetch", {{"slot", slot}});
  }
  test::Settled remove(const std::string& slot) {
    return call("desk_secret_delete", {{"slot", slot}});
  }

  static void expect_resolved(const test::Settled& s, const std::string& json) {
    EXPECT_TRUE(s.resolved) << s.value;
    EXPECT_EQ(s.value, json);
  }
  static void expect_rejected(const test::Settled& s, const std::string& message) {
    EXPECT_FALSE(s.resolved) << s.value;
    EXPECT_EQ(s.value, message);
  }

  // A fresh HOME so the desk folder resolves inside a temporary folder.
  test::TempHome home_;
  std::shared_ptr<test::MemoryKeychain> keychain_ = std::make_shared<test::MemoryKeychain>();
  test::FakeApp app_;  // after the keychain: its workers end first
  std::shared_ptr<test::FakeWindow> desk_;
};

TEST_F(DeskCommands, StoreFetchDeleteRoundTrip) {
  // Both slot forms go through the same cycle. A slot never written fetches as null, a second
  // store replaces the first, and deleting twice resolves both times.
  for (const auto& slot : {std::string("pc"), kPersonSlot}) {
    expect_resolved(fetch(slot), "null");
    expect_resolved(store(slot, kHex), "null");
    std::string data;
    ASSERT_EQ(keychain_->copy_matching(kKeychainService, slot, data), Keychain::kSuccess);
    EXPECT_EQ(data, kBase64);
    expect_resolved(fetch(slot), quoted(kHex));

    expect_resolved(store(slot, kOtherHex), "null");  // replaces
    expect_resolved(fetch(slot), quoted(kOtherHex));

    expect_resolved(remove(slot), "null");
    expect_resolved(fetch(slot), "null");
    expect_resolved(remove(slot), "null");
  }
}

TEST_F(DeskCommands, NeverUsedSlotReadsAndDeletesAsNull) {
  expect_resolved(fetch(kPersonSlot), "null");
  expect_resolved(remove(kPersonSlot), "null");
  // One read for the fetch and one write for the delete, even though nothing was there to delete.
  EXPECT_EQ(keychain_->reads(), 1);
  EXPECT_EQ(keychain_->writes(), 1);
}

TEST_F(DeskCommands, WrongCallerIsRefusedBeforeSlotAndSecret) {
  auto portal_window = app_.add_window("portal-1", kDeskUrl);
  auto portal_page =
      std::make_shared<test::FakeWindow>("main", "https://hospital.tavrin.net/desk/index.html");
  auto launcher = std::make_shared<test::FakeWindow>("main", "tavrin-app://localhost/index.html");
  auto closed = std::make_shared<test::FakeWindow>("main", kDeskUrl);
  closed->fail_url("the window is closed");
  // Refused callers: a desk page in a window not labelled main, the desk path on the portal's
  // origin, the launcher page, a window whose URL cannot be read, and no window at all.
  const std::shared_ptr<platform::Window> callers[] = {portal_window, portal_page, launcher, closed,
                                                       nullptr};
  for (const auto& caller : callers) {
    // The slot "PC" and secret "x" are both invalid, so DESK_ONLY here shows that the caller is
    // checked first.
    expect_rejected(call("desk_secret_store", {{"slot", "PC"}, {"secret", "x"}}, caller),
                    "DESK_ONLY");
    expect_rejected(call("desk_secret_store", {{"slot", "pc"}, {"secret", kHex}}, caller),
                    "DESK_ONLY");
    expect_rejected(call("desk_secret_fetch", {{"slot", "pc"}}, caller), "DESK_ONLY");
    expect_rejected(call("desk_secret_delete", {{"slot", kPersonSlot}}, caller), "DESK_ONLY");
  }
  EXPECT_EQ(keychain_->reads() + keychain_->writes(), 0);
}

TEST_F(DeskCommands, DeskPageWithQueryOrFragmentPasses) {
  auto with_query = std::make_shared<test::FakeWindow>("main", kDeskUrl + "?from=start");
  auto with_fragment = std::make_shared<test::FakeWindow>("main", kDeskUrl + "#claim=a.b&k=c");
  expect_resolved(call("desk_secret_store", {{"slot", "pc"}, {"secret", kHex}}, with_query),
                  "null");
  expect_resolved(call("desk_secret_fetch", {{"slot", "pc"}}, with_fragment), quoted(kHex));
}

TEST_F(DeskCommands, BadSlotBeforeBadSecretAndNothingWritten) {
  std::string upper = kHex;
  // One upper-case digit makes the secret invalid: only lowercase hex passes.
  upper[5] = 'E';
  // Both slot and secret are bad here, and the slot's error is the one reported.
  expect_rejected(store("PC", "not hex"), "BAD_SLOT");
  expect_rejected(store(kPersonSlot + "0", kHex), "BAD_SLOT");
  expect_rejected(fetch(kPersonSlot.substr(0, 111)), "BAD_SLOT");
  expect_rejected(remove("pc\xc3\xa9"), "BAD_SLOT");
  // 63 digits, 65 digits, the upper-case digit and an empty secret are each refused.
  for (const auto& secret : {kHex.substr(0, 63), kHex + "0", upper, std::string()})
    expect_rejected(store("pc", secret), "BAD_SECRET");
  EXPECT_EQ(keychain_->reads() + keychain_->writes(), 0);
}

TEST_F(DeskCommands, MissingArgumentsAreTheShellsAndComeFirst) {
  // Missing arguments are rejected by the invocation itself with this prefix plus the argument's
  // name, ahead of every handler check.
  const std::string missing(test::FakeInvocation::kMissingArgument);
  auto portal = std::make_shared<test::FakeWindow>("main", "https://hospital.tavrin.net/");
  expect_rejected(call("desk_secret_store", {{"secret", kHex}}, portal), missing + "slot");
  expect_rejected(call("desk_secret_store", {{"slot", "PC"}}), missing + "secret");
  expect_rejected(call("desk_secret_fetch", {}), missing + "slot");
  expect_rejected(call("desk_secret_delete", {{"secret", kHex}}), missing + "slot");
  EXPECT_EQ(keychain_->reads() + keychain_->writes(), 0);
  // The caller was never even asked for its URL.
  EXPECT_EQ(portal->url_calls(), 0);
}

TEST_F(DeskCommands, KeychainStatusesReachThePage) {
  // Delete counts as a write, like store. The keychain's numeric status reaches the page after
  // "keychain".
  keychain_->fail_writes(Keychain::kNotAvailable);
  expect_rejected(store("pc", kHex), "OS_STORE_REFUSED: keychain -25291");
  keychain_->fail_writes(Keychain::kIoError);
  expect_rejected(remove("pc"), "OS_STORE_REFUSED: keychain -36");
  keychain_->fail_reads(Keychain::kInteractionNotAllowed);
  expect_rejected(fetch("pc"), "OS_STORE_UNREADABLE: keychain -25308");

  keychain_->fail_writes(std::nullopt);
  keychain_->fail_reads(std::nullopt);
  // The item is written directly, bypassing the command: base64 cut to 43 characters, and then an
  // empty item, both fail the 32-byte check on fetch.
  ASSERT_EQ(keychain_->add(kKeychainService, kPersonSlot, kBase64.substr(0, 43)),
            Keychain::kSuccess);
  expect_rejected(fetch(kPersonSlot), "OS_STORE_UNREADABLE: not a 32-byte secret");
  ASSERT_EQ(keychain_->update(kKeychainService, kPersonSlot, ""), Keychain::kSuccess);
  expect_rejected(fetch(kPersonSlot), "OS_STORE_UNREADABLE: not a 32-byte secret");
}

TEST_F(DeskCommands, KeychainTaskThatNeverRanIsUnavailable) {
  // Blocking tasks are cancelled before they run, so each command answers unavailable and the
  // keychain stays untouched.
  app_.fake_tasks().refuse_blocking(true);
  const std::string want = "OS_STORE_UNAVAILABLE: the task was cancelled";
  expect_rejected(store("pc", kHex), want);
  expect_rejected(fetch("pc"), want);
  expect_rejected(remove("pc"), want);
  EXPECT_EQ(keychain_->reads() + keychain_->writes(), 0);
}

TEST_F(DeskCommands, CommandThatCannotStartIsStillAnswered) {
  // The task cannot even be started, yet the handler still takes the command and has settled it by
  // the time it returns, so settled() is checked rather than wait().
  app_.fake_tasks().refuse_async(true);
  auto invocation =
      std::make_shared<test::FakeInvocation>("desk_secret_fetch", desk_, Args{{"slot", "pc"}});
  EXPECT_TRUE(desk_invoke_handler(app_, "desk_secret_fetch", invocation));
  const auto settled = invocation->settled();
  ASSERT_TRUE(settled);
  expect_rejected(*settled, "OS_STORE_UNAVAILABLE: the task was cancelled");
}

TEST_F(DeskCommands, OnlyTheThreeNamesAreHandled) {
  for (const std::string_view name : kDeskCommands) {
    auto invocation = std::make_shared<test::FakeInvocation>(
        std::string(name), desk_, Args{{"slot", "pc"}, {"secret", kHex}});
    EXPECT_TRUE(desk_invoke_handler(app_, name, invocation)) << name;
    EXPECT_TRUE(invocation->wait());
  }
  EXPECT_TRUE(app_.fake_tasks().wait_idle());

  using namespace std::string_literals;
  // Near misses in case, spacing, length, a trailing NUL, separators and unknown names. For each,
  // the handler must return false, keep no reference, start no task and leave the call unanswered.
  const std::string others[] = {"desk_secret_Store",  "Desk_secret_fetch",
                                "DESK_SECRET_DELETE", "desk_secret_fetch ",
                                " desk_secret_fetch", "desk_secret_fetc",
                                "desk_secret",        "desk_secret_fetch\0"s,
                                "desk_secret_list",   "",
                                "desk-secret-store"};
  for (const auto& name : others) {
    auto invocation = std::make_shared<test::FakeInvocation>(name, desk_, Args{{"slot", "pc"}});
    EXPECT_FALSE(desk_invoke_handler(app_, name, invocation)) << name;
    EXPECT_EQ(invocation.use_count(), 1) << "the call is released: " << name;
    EXPECT_TRUE(app_.fake_tasks().wait_idle());
    EXPECT_FALSE(invocation->settled()) << name;
  }
}

// Holds every write until opened, noting the thread it came on.
class GatedKeychain final : public Keychain {
 public:
  // Reads, updates and removes pass straight through; only add is held.
  int copy_matching(std::string_view s, std::string_view a, std::string& data) override {
    return inner.copy_matching(s, a, data);
  }
  int add(std::string_view s, std::string_view a, std::string_view data) override {
    // The thread is recorded before blocking, so the test can tell which thread ran the write.
    thread = std::this_thread::get_id();
    opened.wait();
    return inner.add(s, a, data);
  }
  int update(std::string_view s, std::string_view a, std::string_view data) override {
    return inner.update(s, a, data);
  }
  int remove(std::string_view s, std::string_view a) override { return inner.remove(s, a); }

  test::MemoryKeychain inner;
  std::promise<void> open;
  // add() waits on this future until the test fulfils the promise.
  std::shared_future<void> opened = open.get_future().share();
  std::thread::id thread;
};

TEST(DeskDispatcher, AnswersAtOnceAndRunsTheKeychainOffTheCallingThread) {
  const test::TempHome home;
  auto keychain = std::make_shared<GatedKeychain>();
  test::FakeApp app;
  auto shell = std::make_shared<Shell>();
  shell->identifier = kId;
  app.manage(std::move(shell));
  app.fake_services().keychain = keychain;
  auto desk = app.add_window("main", kDeskUrl);

  auto invocation = std::make_shared<test::FakeInvocation>("desk_secret_store", desk,
                                                           Args{{"slot", "pc"}, {"secret", kHex}});
  EXPECT_TRUE(desk_invoke_handler(app, "desk_secret_store", invocation));
  // The handler has already returned while add is still blocked, so the write cannot be running on
  // this thread.
  EXPECT_FALSE(invocation->settled()) << "the keychain is still held";
  keychain->open.set_value();
  const auto settled = invocation->wait();
  ASSERT_TRUE(settled);
  EXPECT_TRUE(settled->resolved) << settled->value;
  // The recorded id must be set and must differ from the test thread's.
  EXPECT_NE(keychain->thread, std::this_thread::get_id());
  EXPECT_NE(keychain->thread, std::thread::id());
  EXPECT_TRUE(app.fake_tasks().wait_idle());
}

// With no HOME and no password-database entry there is no desk folder. The test runs itself
// again as a user that has no entry.
constexpr const char* kNoHomeChild = "TAVRIN_DESK_NO_HOME_CHILD";

// Searches uids from 54321 up to 63999 for one the password database does not know; 0 means none
// was found, which the caller asserts against.
uid_t uid_without_entry() {
  for (uid_t uid = 54321; uid < 64000; ++uid)
    if (::getpwuid(uid) == nullptr) return uid;
  return 0;
}

// In the forked child: only async-signal-safe calls until exec.
// `uid_map` maps `uid` onto the caller's own, for a new user namespace.
[[noreturn]] void become_and_exec(uid_t uid, const std::string& uid_map, const char* exe,
                                  char* const argv[], char* const envp[]) {
  bool changed = false;
  // Inside a new user namespace, writing the one-line uid map makes this process appear as `uid`.
  if (::unshare(CLONE_NEWUSER) == 0) {
    const int fd = ::open("/proc/self/uid_map", O_WRONLY);
    changed = fd >= 0 &&
              ::write(fd, uid_map.data(), uid_map.size()) == static_cast<ssize_t>(uid_map.size());
    if (fd >= 0) ::close(fd);
  }
  // If that fails and the process runs as root, it drops to `uid` directly; setgid comes first
  // because it needs root's rights, which setuid would give up.
  if (!changed && ::geteuid() == 0) changed = ::setgid(uid) == 0 && ::setuid(uid) == 0;
  // Exit 77 means the identity could not change, and the parent skips the test; 78 means execve
  // itself failed.
  if (!changed) ::_exit(77);
  ::execve(exe, argv, envp);
  ::_exit(78);
}

TEST_F(DeskCommands, UnknownHomeIsUnavailableWithoutKeychainCall) {
  if (std::getenv(kNoHomeChild) != nullptr) {
    ::unsetenv("HOME");
    // If a folder is still found, this uid has a home after all and the test cannot show anything.
    ASSERT_FALSE(desk_folder(test::system_home(), kId))
        << "uid " << ::getuid() << " has a home folder";
    const std::string want = "OS_STORE_UNAVAILABLE: unknown path";
    expect_rejected(store("pc", kHex), want);
    expect_rejected(store(kPersonSlot, "not a secret"), want);  // before the secret check
    expect_rejected(fetch(kPersonSlot), want);
    expect_rejected(remove("pc"), want);
    // A bad slot is still caught before the missing folder is reported.
    expect_rejected(remove("PC"), "BAD_SLOT");
    auto portal = app_.add_window("portal-1", kDeskUrl);
    // The caller check also runs before the folder lookup.
    expect_rejected(call("desk_secret_fetch", {{"slot", "pc"}}, portal), "DESK_ONLY");
    EXPECT_EQ(keychain_->reads() + keychain_->writes(), 0);
    return;
  }

  const uid_t uid = uid_without_entry();
  ASSERT_NE(uid, 0u);
  char exe[PATH_MAX] = {};
  // readlink does not add a terminator; the zeroed buffer and the size minus one keep one in
  // place.
  ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  // The child runs this one test only, with an environment holding just the flag.
  std::string filter = "--gtest_filter=DeskCommands.UnknownHomeIsUnavailableWithoutKeychainCall";
  std::string flag = std::string(kNoHomeChild) + "=1";
  char* const argv[] = {exe, filter.data(), nullptr};
  char* const envp[] = {flag.data(), nullptr};  // no HOME

  // One id mapped: for example, uid 54321 and euid 1000 give "54321 1000 1\n".
  const std::string uid_map = std::to_string(uid) + " " + std::to_string(::geteuid()) + " 1\n";

  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child never returns here: it either execs or exits with 77 or 78.
  if (pid == 0) become_and_exec(uid, uid_map, exe, argv, envp);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot run as a user without a home folder";
  EXPECT_NE(WEXITSTATUS(status), 78) << "could not run " << exe << " as uid " << uid;
  // The child's gtest run exits 0 only if every expectation in the child branch held.
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child run failed; its output is above";
}

}  // namespace
}  // namespace tavrin::desk
