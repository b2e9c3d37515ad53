// The desk's commands through the real invoke path: the built-in page table, the hospital
// build's command permissions and the desk's dispatcher over an in-memory keychain. Only the
// desk page in the window `main` reaches the keychain; the shell refuses every other window,
// and the dispatcher every other page.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/app_scheme.h"
#include "core/desk/desk.h"
#include "core/desk/keychain_item.h"
#include "core_shell.h"
#include "harness.h"
#include "memory_keychain.h"
#include "page_script.h"

namespace tavrin::test {
namespace {

using platform::App;
using VoidResult = Result<void, std::string>;

// Address of the desk page, including its query-less path; the dispatcher grants keychain commands
// only to this page, and a query or fragment added later does not change that.
constexpr char kDeskPage[] = "tavrin-app://localhost/desk/index.html";
// The title as page_value returns it, a JSON string, hence the quotes inside the literal.
constexpr char kDeskTitle[] = "\"Offline desk — Tavrin Hospital\"";
// Two lowercase hexadecimal secrets of 64 digits each, which the store command accepts; the same
// text in capitals is refused as BAD_SECRET.
constexpr char kSecretA[] = "000819304d06603ce44daf5fc05ed62e689b1ee62bc7f7831c7e8cec6557a7c0";
constexpr char kSecretB[] = "fff9e6fa0bbfd9f3b678579bef93f7ddd79cf8848a38c647bebff19c6262fbfa";
// The keychain item expected for slot pc once kSecretB has been stored over kSecretA, as checked
// after the first table of calls.
constexpr char kBase64B[] = "//79/Pv6+fj39vX08/Lx8O/u7ezr6uno5+bl5OPi4eA=";
// The Base64 of kSecretA without its padding.
constexpr char kUnpaddedA[] = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";
// A person slot the dispatcher accepts; nothing is ever stored under it, so fetch and delete both
// give null.
constexpr char kPerson[] =
    "p-11111111-2222-4333-8444-555555555555-66666666-7777-4888-9999-aaaaaaaaaaaa-"
    "bbbbbbbb-cccc-4ddd-8eee-ffffffffffff";
// A second valid person slot, used only to plant an unpadded item straight into the keychain, past
// the desk.
constexpr char kOtherPerson[] =
    "p-01234567-89ab-4cde-8f01-234567890abc-11111111-2222-4333-8444-555555555555-"
    "bbbbbbbb-cccc-4ddd-8eee-ffffffffffff";

// What the page's promise gave: ["ok", value] or ["rejected", reason].
std::string settle(const std::string& command, const std::string& args) {
  // `command` and `args` are pasted in unescaped, so `args` must be a JavaScript expression. For
  // example, settle("f", "{slot: 'pc'}") awaits invoke('f', {slot: 'pc'}) and returns ['ok',
  // value] or ['rejected', e].
  return "try { return ['ok', await window.tavrinShell.invoke('" + command + "', " + args +
         ")]; } catch (e) { return ['rejected', e]; }";
}
// Builds the compact JSON that page_value gives for a settled array: ok("null") is ["ok",null].
std::string ok(const std::string& json) { return "[\"ok\"," + json + "]"; }
// The reason is pasted in without escaping, so it must hold no quote or backslash.
std::string rejected(const std::string& text) { return "[\"rejected\",\"" + text + "\"]"; }
std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// One row of a call table: `what` labels the row in failure output, and `expected` is the exact
// JSON the settle script must produce.
struct Call {
  const char* what;
  std::string command;
  std::string args;
  std::string expected;
};

TEST(GtkCoreDesk, OnlyTheDeskPageInMainReachesTheKeychain) {
  const AppConfig& config = hospital_app_config();
  Harness h;
  h.config().app_pages = app_page_resolver(config);
  // Forwards each permission question to the hospital build's table, so windows other than main
  // are refused exactly as the real program refuses them.
  h.config().command_allowed = [&config](std::string_view c, std::string_view l, bool b) {
    return config.command_allowed(c, l, b);
  };
  const auto shell = make_hospital_shell();
  auto keychain = std::make_shared<MemoryKeychain>();
  h.builder().manage(shell);
  h.builder().services().keychain = keychain;
  h.builder().invoke_handler(desk::desk_invoke_handler);
  const std::string store = std::string(desk::kStoreCommand);
  const std::string fetch = std::string(desk::kFetchCommand);
  const std::string remove = std::string(desk::kDeleteCommand);
  // The slot wrapped in single quotes so it can be pasted into a JavaScript object literal.
  const std::string person = std::string("'") + kPerson + "'";
  h.builder().setup([&](App& app) -> VoidResult {
    auto built = build_main_window(app, shell, kDeskPage);
    if (!built) return unexpected(built.error());
    // The checks run in a spawned task, not inside setup, so setup can return and the app can run.
    // ASSERT_* only returns from this lambda; `end` still ends the app when the lambda leaves.
    app.tasks().spawn([&, main = *built] {
      const ExitAtEnd end(app);
      ASSERT_TRUE(page_reaches(app, *main, "return document.title;", kDeskTitle, kPageWait));
      // The page's own start stores the PC's secret: the calls below come after it.
      ASSERT_TRUE(page_reaches(app, *main, "return !!document.querySelector('#desk .card');",
                               "true", kPageWait));
      // Runs each call in `window` in turn and compares its settled JSON; SCOPED_TRACE ties any
      // mismatch to the row's `what`.
      const auto run = [&](platform::Window& window, const std::vector<Call>& calls) {
        for (const Call& c : calls) {
          SCOPED_TRACE(c.what);
          EXPECT_EQ(page_value(app, window, settle(c.command, c.args)),
                    std::optional<std::string>(c.expected));
        }
      };

      // From the desk page in main nothing is DESK_ONLY.
      run(*main,
          {
              {"store, slot in capitals", store,
               std::string("{slot: 'PC', secret: '") + kSecretA + "'}", rejected("BAD_SLOT")},
              {"fetch, short person slot", fetch, "{slot: 'p-1234'}", rejected("BAD_SLOT")},
              {"delete, empty slot", remove, "{slot: ''}", rejected("BAD_SLOT")},
              {"store, short secret", store, "{slot: 'pc', secret: 'abc'}", rejected("BAD_SECRET")},
              {"store, secret in capitals", store,
               std::string("{slot: 'pc', secret: '") + kSecretA + "'.toUpperCase()}",
               rejected("BAD_SECRET")},
              {"store A", store, std::string("{slot: 'pc', secret: '") + kSecretA + "'}",
               ok("null")},
              {"fetch A", fetch, "{slot: 'pc'}", ok(quoted(kSecretA))},
              {"store B over A", store, std::string("{slot: 'pc', secret: '") + kSecretB + "'}",
               ok("null")},
              {"fetch B", fetch, "{slot: 'pc'}", ok(quoted(kSecretB))},
              {"fetch, never used", fetch, "{slot: " + person + "}", ok("null")},
              {"delete, never used", remove, "{slot: " + person + "}", ok("null")},
          });
      // The keychain holds one item for the slot, in padded Base64.
      std::string item;
      // copy_matching returns 0 and fills `item` when the slot exists; only the last store, B, is
      // left.
      EXPECT_EQ(keychain->copy_matching(desk::kKeychainService, "pc", item), 0);
      EXPECT_EQ(item, kBase64B);
      // The never-used person slot still has no item, so "delete, never used" created nothing.
      EXPECT_EQ(keychain->copy_matching(desk::kKeychainService, kPerson, item),
                platform::Keychain::kItemNotFound);
      // An item that some other writer left unpadded is no secret.
      EXPECT_EQ(keychain->add(desk::kKeychainService, kOtherPerson, kUnpaddedA), 0);
      // The planted item exists but is not padded Base64 of 32 bytes, so fetch rejects it instead
      // of returning it.
      run(*main, {{"fetch, unpadded item", fetch, std::string("{slot: '") + kOtherPerson + "'}",
                   rejected("OS_STORE_UNREADABLE: not a 32-byte secret")}});

      // The desk page in another window: the shell refuses before the dispatcher.
      auto other = build_portal_window(app, shell, "portal-1", kDeskPage);
      ASSERT_TRUE(other);
      ASSERT_TRUE(page_reaches(app, **other, "return document.title;", kDeskTitle, kPageWait));
      // Counts taken before the refused calls; they are compared after both refusal tables to show
      // that neither the shell nor the dispatcher touched the keychain.
      const int reads = keychain->reads();
      const int writes = keychain->writes();
      run(**other,
          {
              {"fetch from portal-1", fetch, "{slot: 'pc'}",
               rejected("Command desk_secret_fetch not allowed by the application's permissions")},
              {"store from portal-1", store,
               std::string("{slot: 'pc', secret: '") + kSecretA + "'}",
               rejected("Command desk_secret_store not allowed by the application's permissions")},
          });

      // Another built-in page in main: the dispatcher refuses it.
      (void)main->navigate("tavrin-app://localhost/index.html");
      // The start page loads to its "unreachable" state, proving main now shows a page other than
      // the desk.
      ASSERT_TRUE(page_reaches(app, *main, "return document.body.dataset.state;", "\"unreachable\"",
                               kPageWait));
      run(*main, {
                     {"fetch from the start page", fetch, "{slot: 'pc'}", rejected("DESK_ONLY")},
                     {"delete from the start page", remove, "{slot: 'pc'}", rejected("DESK_ONLY")},
                 });
      EXPECT_EQ(keychain->reads(), reads);
      EXPECT_EQ(keychain->writes(), writes);

      // The desk page again, with a query and a hand-off fragment: still the desk.
      (void)main->navigate(std::string(kDeskPage) +
                           "?portal=https%3A%2F%2Fhospital.tavrin.net#handoff");
      // The query and the fragment leave the page recognised as the desk, so the delete below is
      // allowed.
      ASSERT_TRUE(page_reaches(app, *main, "return document.title;", kDeskTitle, kPageWait));
      run(*main, {
                     {"delete B", remove, "{slot: 'pc'}", ok("null")},
                     {"fetch after delete", fetch, "{slot: 'pc'}", ok("null")},
                 });
      // After the delete, the item is gone from the keychain itself, not only hidden from fetch.
      EXPECT_EQ(keychain->copy_matching(desk::kKeychainService, "pc", item),
                platform::Keychain::kItemNotFound);
    });
    return Ok{};
  });
  EXPECT_EQ(h.run({}, std::chrono::seconds(120)).code, 0);
}

// A keychain whose calls do not return while it is held, as a locked keyring whose prompt
// nobody answers.
class HeldKeychain final : public platform::Keychain {
 public:
  // Each keychain call first blocks in wait() until release(), then forwards to an in-memory
  // keychain.
  int copy_matching(std::string_view s, std::string_view a, std::string& data) override {
    wait();
    return inner_.copy_matching(s, a, data);
  }
  int add(std::string_view s, std::string_view a, std::string_view d) override {
    wait();
    return inner_.add(s, a, d);
  }
  int update(std::string_view s, std::string_view a, std::string_view d) override {
    wait();
    return inner_.update(s, a, d);
  }
  int remove(std::string_view s, std::string_view a) override {
    wait();
    return inner_.remove(s, a);
  }
  // held_ is cleared under the lock and every waiter is woken. held_ is never set again, so calls
  // after release pass straight through.
  void release() {
    {
      const std::lock_guard lock(mutex_);
      held_ = false;
    }
    cv_.notify_all();
  }
  // The number of calls blocked right now; the test uses it to see that a call is stuck and later
  // that none is.
  int waiting() {
    const std::lock_guard lock(mutex_);
    return waiting_;
  }

 private:
  // waiting_ is raised before the wait and lowered after it under the same mutex, so it counts
  // only threads truly blocked; the predicate also covers spurious wakeups.
  void wait() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    cv_.wait(lock, [&] { return !held_; });
    --waiting_;
  }
  MemoryKeychain inner_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool held_ = true;
  int waiting_ = 0;
};

TEST(GtkCoreDesk, AKeychainThatDoesNotAnswerEndsInTheStopScreen) {
  const AppConfig& config = hospital_app_config();
  Harness h;
  h.config().app_pages = app_page_resolver(config);
  h.config().command_allowed = [&config](std::string_view c, std::string_view l, bool b) {
    return config.command_allowed(c, l, b);
  };
  const auto shell = make_hospital_shell();
  // The shell gives up on a keychain call after 1500 ms; the rejection text checked below quotes
  // this figure.
  shell->keychain_wait = std::chrono::milliseconds(1500);
  auto keychain = std::make_shared<HeldKeychain>();
  h.builder().manage(shell);
  h.builder().services().keychain = keychain;
  h.builder().invoke_handler(desk::desk_invoke_handler);
  const std::string stop_shown =
      "return !!document.querySelector('.stop-code') &&"
      " document.body.innerText.includes('Try again');";
  h.builder().setup([&](App& app) -> VoidResult {
    auto built = build_main_window(app, shell, kDeskPage);
    if (!built) return unexpected(built.error());
    app.tasks().spawn([&, main = *built] {
      const ExitAtEnd end(app);
      ASSERT_TRUE(page_reaches(app, *main, "return document.title;", kDeskTitle, kPageWait));
      // The desk's own first call waits, then the desk stops with "Try again".
      EXPECT_TRUE(page_reaches(app, *main, stop_shown, "true", kPageWait));
      // The desk's own first call is still blocked in the keychain even though the page has
      // already given up on it.
      EXPECT_GE(keychain->waiting(), 1);
      // A fresh fetch times out the same way and rejects with OS_STORE_UNAVAILABLE.
      EXPECT_EQ(page_value(app, *main, settle(std::string(desk::kFetchCommand), "{slot: 'pc'}")),
                std::optional<std::string>(
                    rejected("OS_STORE_UNAVAILABLE: the task did not finish within 1500 ms")));
      // The keyring answers at last: the late answers change nothing.
      keychain->release();
      // After release, every blocked call returns from the inner keychain.
      EXPECT_TRUE(eventually_on_main(app, [&] { return keychain->waiting() == 0; }));
      // Gives the late results time to reach the page before the check that the stop screen is
      // still shown.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      EXPECT_EQ(page_value(app, *main, stop_shown), std::optional<std::string>("true"));
      // "Try again" now opens the desk.
      EXPECT_EQ(page_value(app, *main,
                           "const b = [...document.querySelectorAll('button')].find((b) =>"
                           " b.textContent.includes('Try again')); b.click(); return true;"),
                std::optional<std::string>("true"));
      // With the keychain now answering, the retry opens the desk and the stop code disappears.
      EXPECT_TRUE(page_reaches(app, *main, "return !document.querySelector('.stop-code');", "true",
                               kPageWait));
    });
    return Ok{};
  });
  // The harness run is limited to 120 s; code 0 means the task ended the app normally.
  EXPECT_EQ(h.run({}, std::chrono::seconds(120)).code, 0);
}

}  // namespace
}  // namespace tavrin::test
