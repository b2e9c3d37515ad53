// The desk commands against the real Secret Service (gnome-keyring in a session of its own).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <unistd.h>

#include "child_test.h"
#include "core/desk/desk.h"
#include "core/desk/keychain_item.h"
#include "core/state/shell.h"
#include "fake_app.h"
#include "shell/linux/keychain_secret.h"
#include "shell/linux/spawn.h"

namespace tavrin::desk {
namespace {

using Args = std::map<std::string, std::string>;
using platform::Keychain;

// The address of the desk page the fake "main" window is opened with; every command below is
// invoked as coming from that window.
const std::string kDeskUrl = "tavrin-app://localhost/desk/index.html#claim=x";
// A long slot name beside the short "pc", so the store, fetch and delete paths are checked with
// both kinds of slot.
const std::string kPersonSlot =
    "p-11111111-2222-4333-8444-555555555555-66666666-7777-4888-9999-aaaaaaaaaaaa-"
    "bbbbbbbb-cccc-4ddd-aeee-ffffffffffff";
// kBase64 is the exact text the test expects the keychain item to hold after kHex is stored; the
// page itself always sees the hex form.
const std::string kHex = "e0e1e2e3e4e5e6e7e8e9eaebecedeeeff0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";
const std::string kBase64 = "4OHi4+Tl5ufo6err7O3u7/Dx8vP09fb3+Pn6+/z9/v8=";
// A second secret of the same length, used to check that a store over an existing slot replaces
// its item.
const std::string kOtherHex = "00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff";

// Wires a FakeApp to the real Secret Service keychain and drives the desk commands through
// desk_invoke_handler, as the page would.
class DeskOnKeyring {
 public:
  // The keychain member is declared before app, so it already exists when the constructor body
  // hands it to the fake services.
  DeskOnKeyring() {
    auto shell = std::make_shared<Shell>();
    shell->identifier = "net.tavrin.desktop.hospital";
    app.manage(std::move(shell));
    app.fake_services().keychain = keychain;
    desk = app.add_window("main", kDeskUrl);
  }

  // Waits for the invocation to settle, then for the task pool to go idle, so the next call or
  // direct keychain check sees finished work. A call that never settles becomes {false, "<not
  // settled>"}, so the expectation fails with a readable value.
  test::Settled call(const std::string& command, const Args& args) {
    auto invocation = std::make_shared<test::FakeInvocation>(command, desk, args);
    EXPECT_TRUE(desk_invoke_handler(app, command, invocation));
    const auto settled = invocation->wait();
    EXPECT_TRUE(app.fake_tasks().wait_idle());
    return settled.value_or(test::Settled{false, "<not settled>"});
  }
  test::Settled store(const std::string& slot, const std::string& hex) {
    return call("desk_secret_store", {{"slot", slot}, {"secret", hex}});
  }
  test::Settled fetch(const std::string& slot) {
    return call("desk_secret_fetch", {{"slot", slot}});
  }
  test::Settled remove(const std::string& slot) {
    return call("desk_secret_delete", {{"slot", slot}});
  }

  std::shared_ptr<platform::SecretServiceKeychain> keychain =
      std::make_shared<platform::SecretServiceKeychain>();
  test::FakeApp app;
  std::shared_ptr<test::FakeWindow> desk;
};

// A success carries its value as page text: "null" for nothing, or a quoted string for a fetched
// secret.
void expect(const test::Settled& s, bool resolved, const std::string& value) {
  EXPECT_EQ(s.resolved, resolved) << s.value;
  EXPECT_EQ(s.value, value);
}

TEST(DeskKeyring, StoresReplacesFetchesAndDeletes) {
  DeskOnKeyring d;
  for (const auto& slot : {std::string("pc"), kPersonSlot}) {
    // A missing secret is not an error: both fetch and delete resolve with null.
    expect(d.fetch(slot), true, "null");
    expect(d.remove(slot), true, "null");

    expect(d.store(slot, kHex), true, "null");
    std::string data;
    // Reads the item straight from the keychain, under kKeychainService with the slot as its name,
    // bypassing the desk commands.
    ASSERT_EQ(d.keychain->copy_matching(kKeychainService, slot, data), Keychain::kSuccess);
    EXPECT_EQ(data, kBase64);
    expect(d.fetch(slot), true, "\"" + kHex + "\"");

    expect(d.store(slot, kOtherHex), true, "null");
    expect(d.fetch(slot), true, "\"" + kOtherHex + "\"");

    expect(d.remove(slot), true, "null");
    expect(d.fetch(slot), true, "null");
    EXPECT_EQ(d.keychain->copy_matching(kKeychainService, slot, data), Keychain::kItemNotFound);
  }
}

TEST(DeskKeyring, SlotsAreSeparateItems) {
  DeskOnKeyring d;
  expect(d.store("pc", kHex), true, "null");
  expect(d.store(kPersonSlot, kOtherHex), true, "null");
  expect(d.remove("pc"), true, "null");
  expect(d.fetch(kPersonSlot), true, "\"" + kOtherHex + "\"");
  expect(d.fetch("pc"), true, "null");
  expect(d.remove(kPersonSlot), true, "null");
}

// Items written by other means that do not hold a 32-byte secret make a fetch fail instead of
// returning data. They can still be deleted, and that delete clears the slot for the next case.
TEST(DeskKeyring, ForeignItemDataIsNotASecret) {
  DeskOnKeyring d;
  const std::string foreign[] = {kBase64.substr(0, 43), std::string("\xff\xfe\x00", 3),
                                 "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=="};
  for (const auto& data : foreign) {
    ASSERT_EQ(d.keychain->add(kKeychainService, "pc", data), Keychain::kSuccess);
    expect(d.fetch("pc"), false, "OS_STORE_UNREADABLE: not a 32-byte secret");
    expect(d.remove("pc"), true, "null");
  }
}

// Run only as the child of the test below, with no session bus to reach.
TEST(DeskKeyringChild, KeychainFailureReachesThePage) {
  // In a normal run this skips; the parent test runs it in a child whose session bus address leads
  // nowhere.
  if (std::getenv("TAVRIN_DESK_KEYRING_CHILD") == nullptr) GTEST_SKIP() << "run by the next test";
  DeskOnKeyring d;
  std::string data;
  // The status must be a real failure, neither success nor not-found; its number is the one each
  // page message must carry.
  const int status = d.keychain->copy_matching(kKeychainService, "pc", data);
  ASSERT_NE(status, Keychain::kSuccess);
  ASSERT_NE(status, Keychain::kItemNotFound);
  const std::string code = std::to_string(status);
  expect(d.store("pc", kHex), false, "OS_STORE_REFUSED: keychain " + code);
  expect(d.fetch("pc"), false, "OS_STORE_UNREADABLE: keychain " + code);
  expect(d.remove("pc"), false, "OS_STORE_REFUSED: keychain " + code);
}

TEST(DeskKeyring, NoSecretServiceIsRefusedWithTheStatus) {
  // child_test_passes goes through /usr/bin/env with these settings and requires the child to
  // pass, not skip.
  test::child_test_passes(
      {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/tavrin-bus", "TAVRIN_DESK_KEYRING_CHILD=1"},
      "DeskKeyringChild.KeychainFailureReachesThePage");
}

// Halves of the next test, in one HOME: first with the keyring unlocked, then with it locked and
// its unlock prompt refused, as when the person dismisses it.
TEST(DeskKeyringChild, StoresTheSecret) {
  if (std::getenv("TAVRIN_DESK_KEYRING_CHILD") == nullptr) GTEST_SKIP() << "run by the next test";
  DeskOnKeyring d;
  expect(d.store("pc", kHex), true, "null");
}

// The keyring is locked and its prompt refused, so reads fail with a status instead of reporting
// the item as missing.
TEST(DeskKeyringChild, ALockedSecretIsNotAMissingOne) {
  if (std::getenv("TAVRIN_DESK_KEYRING_CHILD") == nullptr) GTEST_SKIP() << "run by the next test";
  DeskOnKeyring d;
  std::string data;
  EXPECT_EQ(d.keychain->copy_matching(kKeychainService, "pc", data),
            Keychain::kInteractionNotAllowed);
  expect(d.fetch("pc"), false, "OS_STORE_UNREADABLE: keychain -25308");
  expect(d.store("pc", kOtherHex), false, "OS_STORE_REFUSED: keychain -25308");
  // A slot that never had an item is still missing.
  EXPECT_EQ(d.keychain->copy_matching(kKeychainService, "other", data), Keychain::kItemNotFound);
}

TEST(DeskKeyring, ADismissedUnlockPromptIsNotAMissingSecret) {
  // The folder name includes the pid, so runs at the same time do not share a keyring home.
  const std::filesystem::path home =
      std::filesystem::temp_directory_path() / ("tavrin-locked-" + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  // Each half runs under with-keyring.sh, which receives the shared home and whether to lock the
  // keyring.
  const auto half = [&](const std::string& name, bool locked) {
    test::child_test_passes(
        {"KEYRING_HOME=" + home.string(), std::string("KEYRING_LOCKED=") + (locked ? "1" : "0"),
         "TAVRIN_DESK_KEYRING_CHILD=1",
         std::string(TAVRIN_SOURCE_DIR) + "/tests/platform/with-keyring.sh"},
        "DeskKeyringChild." + name);
  };
  // Order matters: the second half needs the item the first half stored.
  half("StoresTheSecret", false);
  half("ALockedSecretIsNotAMissingOne", true);
  // The error_code overload keeps a failed cleanup from throwing at the end of the test.
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
}

}  // namespace
}  // namespace tavrin::desk
