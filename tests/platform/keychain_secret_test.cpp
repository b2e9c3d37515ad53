#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "keychain_contract.h"
#include "shell/linux/keychain_secret.h"
#include "shell/linux/process.h"

namespace tavrin::shell {
namespace {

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
  EXPECT_EQ(reader.copy_matching(service, "hub-key2", data), Keychain::kItemNotFound);
  EXPECT_EQ(reader.copy_matching(service + "x", "hub-key", data), Keychain::kItemNotFound);
  EXPECT_EQ(reader.remove(service, "hub-key"), Keychain::kSuccess);
}

// Run only as the child of the test below, with no session bus to reach.
TEST(SecretServiceKeychainChild, FailsWithoutABus) {
  if (std::getenv("TAVRIN_KEYCHAIN_CHILD") == nullptr) GTEST_SKIP() << "run by the next test";
  SecretServiceKeychain keychain;
  std::string data = "x";
  for (const int status : {keychain.copy_matching("s", "a", data), keychain.add("s", "a", "d"),
                           keychain.update("s", "a", "d"), keychain.remove("s", "a")}) {
    EXPECT_LT(status, 0);
    EXPECT_NE(status, Keychain::kItemNotFound);
    EXPECT_NE(status, Keychain::kDuplicateItem);
    EXPECT_TRUE(keychain_error_message(status)) << status;
  }
  EXPECT_EQ(data, "");
}

TEST(SecretServiceKeychain, NoSecretServiceIsAFailureNotAMissingItem) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  Command child;
  child.program = "/usr/bin/env";
  child.args = {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/tavrin-bus",
                "TAVRIN_KEYCHAIN_CHILD=1", self,
                "--gtest_filter=SecretServiceKeychainChild.FailsWithoutABus"};
  child.in = Stdio::null();
  const auto ran = run_to_end(std::move(child), steady_clock());
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_TRUE(ran->success()) << ran->out << ran->err;
  EXPECT_NE(ran->out.find("[  PASSED  ] 1 test"), std::string::npos) << ran->out;
  EXPECT_EQ(ran->out.find("SKIPPED"), std::string::npos) << ran->out;
}

TEST(KeychainMessages, KnownStatusesHaveTexts) {
  EXPECT_EQ(keychain_error_message(-25299), "The specified item already exists in the keychain.");
  EXPECT_EQ(keychain_error_message(-25300),
            "The specified item could not be found in the keychain.");
  EXPECT_EQ(keychain_error_message(-1), std::nullopt);
}

}  // namespace
}  // namespace tavrin::shell
