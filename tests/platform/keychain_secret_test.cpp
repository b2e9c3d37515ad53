/*
 * Tests the Secret Service keychain against the user's real session keyring and, through child
 * runs of this same binary, against three broken services: no session bus, a bus where the
 * service's name belongs to a connection that drops every call, and a fake service whose unlock
 * prompts never complete. Each child test skips itself unless its environment variable is set. The
 * matching parent test starts it with that variable and the altered bus through
 * `test::child_test_passes`. The parent test passes only if the child passes. Item names carry the
 * process id, so runs side by side do not share items.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <gio/gio.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "child_test.h"
#include "eventually.h"
#include "hub_fakes.h"
#include "keychain_contract.h"
#include "shell/linux/keychain_secret.h"
#include "shell/linux/spawn.h"
#include "temp_folder.h"

namespace tavrin::platform {
namespace {

// Puts the process id into service names so parallel runs keep their items apart.
std::string tag() { return "pid" + std::to_string(getpid()); }

TEST(SecretServiceKeychain, KeepsTheKeychainContract) {
  SecretServiceKeychain keychain;
  test::check_keychain_contract(keychain, tag());
}

TEST(SecretServiceKeychain, ItemsOutliveTheHandleAndStayApartFromOthers) {
  const std::string service = "net.tavrin.desktop.test.keep." + tag();
  {
    SecretServiceKeychain writer;
    ASSERT_EQ(writer.add(service, "hub-key", "QUJD"), Keychain::kSuccess);
  }
  SecretServiceKeychain reader;
  std::string data;
  EXPECT_EQ(reader.copy_matching(service, "hub-key", data), Keychain::kSuccess);
  EXPECT_EQ(data, "QUJD");
  // A different account or service name must not match.
  EXPECT_EQ(reader.copy_matching(service, "hub-key2", data), Keychain::kItemNotFound);
  EXPECT_EQ(reader.copy_matching(service + "x", "hub-key", data), Keychain::kItemNotFound);
  // Removes the item so later runs start without it.
  EXPECT_EQ(reader.remove(service, "hub-key"), Keychain::kSuccess);
}

// Run only as the child of the test below, with no session bus to reach.
TEST(SecretServiceKeychainChild, FailsWithoutABus) {
  if (std::getenv("TAVRIN_KEYCHAIN_CHILD") == nullptr) GTEST_SKIP() << "run by the next test";
  SecretServiceKeychain keychain;
  std::string data = "x";
  // All four operations must fail with a real error that has a message, not with a status that
  // looks like a normal answer.
  for (const int status : {keychain.copy_matching("s", "a", data), keychain.add("s", "a", "d"),
                           keychain.update("s", "a", "d"), keychain.remove("s", "a")}) {
    EXPECT_LT(status, 0);
    EXPECT_NE(status, Keychain::kItemNotFound);
    EXPECT_NE(status, Keychain::kDuplicateItem);
    EXPECT_TRUE(keychain_error_message(status)) << status;
  }
  // The output is cleared on failure even though it started as "x".
  EXPECT_EQ(data, "");
}

TEST(SecretServiceKeychain, NoSecretServiceIsAFailureNotAMissingItem) {
  // Points the session bus at a socket that does not exist.
  test::child_test_passes(
      {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/tavrin-bus", "TAVRIN_KEYCHAIN_CHILD=1"},
      "SecretServiceKeychainChild.FailsWithoutABus");
}

// Swallows every call that comes to the connection: a service that never answers.
GDBusMessage* swallow_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
  // Only incoming method calls are dropped, so replies to this connection's own calls, such as the
  // RequestName below, still get through. A GDBus filter owns the message, so a dropped one is
  // unreffed and nullptr is returned.
  if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
    g_object_unref(message);
    return nullptr;
  }
  return message;
}

// Run only as the child of the test below, on a bus of its own where the Secret Service's name
// belongs to a connection that never answers.
TEST(SecretServiceKeychainChild, GivesUpOnAServiceThatNeverAnswers) {
  if (std::getenv("TAVRIN_KEYCHAIN_SILENT") == nullptr) GTEST_SKIP() << "run by the next test";
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(address, nullptr);
  GDBusConnection* silent = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(address);
  ASSERT_NE(silent, nullptr);
  // The filter is added before the name is taken, so no call to the name can be answered.
  g_dbus_connection_add_filter(silent, swallow_calls, nullptr, nullptr);
  GVariant* owned = g_dbus_connection_call_sync(
      silent, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", "org.freedesktop.secrets", 4u), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  ASSERT_NE(owned, nullptr);
  guint32 result = 0;
  g_variant_get(owned, "(u)", &result);
  g_variant_unref(owned);
  ASSERT_EQ(result, 1u);

  SecretServiceKeychain keychain;
  const std::chrono::milliseconds wait(300);
  std::string data = "x";
  // Each call with a wait must give up after 300 ms and report `kNoAnswer`, clearing the output
  // buffer.
  EXPECT_EQ(keychain.copy_matching_within(wait, "s", "a", data), Keychain::kNoAnswer);
  EXPECT_EQ(data, "");
  EXPECT_EQ(keychain.add_within(wait, "s", "a", "d"), Keychain::kNoAnswer);
  EXPECT_EQ(keychain.update_within(wait, "s", "a", "d"), Keychain::kNoAnswer);
  g_object_unref(silent);
}

TEST(SecretServiceKeychain, ACallWithAWaitGivesUpOnAServiceThatNeverAnswers) {
  // Unsets the inherited bus address and runs the child under `dbus-run-session`, so it gets a
  // private bus where it can claim the Secret Service name.
  test::child_test_passes(
      {"-u", "DBUS_SESSION_BUS_ADDRESS", "TAVRIN_KEYCHAIN_SILENT=1", "dbus-run-session", "--"},
      "SecretServiceKeychainChild.GivesUpOnAServiceThatNeverAnswers");
}

int lines_starting(const std::string& path, const std::string& prefix) {
  std::ifstream in(path);
  int n = 0;
  // `rfind(prefix, 0) == 0` is a starts-with test.
  for (std::string line; std::getline(in, line);) n += line.rfind(prefix, 0) == 0;
  return n;
}

// Run only as the child of the test below, on a bus of its own with the fake Secret Service,
// whose unlock prompt never completes (or only as dismissed, once dismissed).
TEST(SecretServiceKeychainChild, LeavesAPromptThatNeverCompletesBehind) {
  const char* log = std::getenv("KEYRING_FAKE_LOG");
  if (std::getenv("TAVRIN_KEYCHAIN_FAKE") == nullptr || log == nullptr)
    GTEST_SKIP() << "run by the next test";
  using std::chrono::steady_clock;
  const std::chrono::milliseconds wait(500);
  SecretServiceKeychain keychain;
  // Each call has its answer in time and a prompt of its own, dismissed when it is given up;
  // one left behind holds up neither the next read nor a write.
  for (int call = 1; call <= 3; ++call) {
    SCOPED_TRACE(call);
    const auto from = steady_clock::now();
    std::string data = "x";
    // Calls 1 and 2 read and call 3 writes, so a prompt left behind is checked against both kinds
    // of later call.
    const int status = call == 3 ? keychain.add_within(wait, "s", "a", "d")
                                 : keychain.copy_matching_within(wait, "s", "a", data);
    EXPECT_EQ(status, Keychain::kNoAnswer);
    // Each call must return within its wait plus one second of slack.
    EXPECT_LT(steady_clock::now() - from, wait + std::chrono::seconds(1));
    EXPECT_TRUE(call == 3 || data.empty());
    // The fake logs one Prompt line and one Dismiss line per call, so after call n both counts
    // equal n. Dismissal can land after the call returns, hence the polling.
    EXPECT_TRUE(test::eventually([&] { return lines_starting(log, "Dismiss ") == call; }))
        << test::read_text(log);
    EXPECT_EQ(lines_starting(log, "Prompt "), call);
  }
}

TEST(SecretServiceKeychain, ACallWithAWaitLeavesAPromptThatNeverCompletesBehind) {
  for (const char* mode : {"never", "dismissed"}) {
    SCOPED_TRACE(mode);
    // A fresh folder per mode keeps each run's log separate.
    const test::TempFolder dir;
    const std::string log = (dir.path() / "keyring.log").string();
    test::child_test_passes({"TAVRIN_KEYCHAIN_FAKE=1", "KEYRING_FAKE=" TAVRIN_FAKE_SECRET_SERVICE,
                             std::string("KEYRING_FAKE_MODE=") + mode, "KEYRING_FAKE_LOG=" + log,
                             TAVRIN_SOURCE_DIR "/tests/platform/with-keyring.sh"},
                            "SecretServiceKeychainChild.LeavesAPromptThatNeverCompletesBehind");
    // Only in "dismissed" mode does the fake complete each of the three prompts as dismissed.
    EXPECT_EQ(lines_starting(log, "Completed dismissed "),
              std::string(mode) == "dismissed" ? 3 : 0);
  }
}

TEST(KeychainMessages, KnownStatusesHaveTexts) {
  EXPECT_EQ(keychain_error_message(-25299), "The specified item already exists in the keyring.");
  EXPECT_EQ(keychain_error_message(-25300),
            "The specified item could not be found in the keyring.");
  // A status with no known text gives no message.
  EXPECT_EQ(keychain_error_message(-1), std::nullopt);
}

}  // namespace
}  // namespace tavrin::platform
