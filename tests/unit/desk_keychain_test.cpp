/*
 * Checks how the 32-byte desk secret is kept in a keychain: one item per slot, under the fixed
 * kKeychainService with the slot as account, holding padded standard base64. keychain_store adds
 * the item and, when the add reports a duplicate, updates it. keychain_fetch gives an empty result
 * when no item exists and an OS_STORE_UNREADABLE error when the text is not canonical base64 of 32
 * bytes. keychain_delete succeeds when the item is already gone. Failing writes and reads carry
 * the keychain's raw status in the error text. MemoryKeychain is an in-memory store with settable
 * failures, and DuplicateKeychain records the add and update calls.
 */
#include "core/desk/keychain_item.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory_keychain.h"
#include "shell/keychain.h"

namespace tavrin::desk {
namespace {

using platform::Keychain;

const std::string kSlot = "pc";
// kHex and kBase64 encode the same 32 bytes, as the first test checks through stored_data.
const std::string kHex = "e0e1e2e3e4e5e6e7e8e9eaebecedeeeff0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";
const std::string kBase64 = "4OHi4+Tl5ufo6err7O3u7/Dx8vP09fb3+Pn6+/z9/v8=";
// A path of the shape desk_folder returns, passed along with each call.
const std::string kFolder = "/home/x/Library/Application Support/id/offline-desk";

// Dereferences without a check, so only hex known to be 64 lower-case digits may be given.
Secret secret_of(const std::string& hex) { return *secret_from_hex(hex); }

// Reads the raw stored text past keychain_fetch, so the stored encoding itself can be checked. On
// a missing item the EXPECT fails and an empty string comes back.
std::string stored_data(Keychain& k, const std::string& slot) {
  std::string data;
  EXPECT_EQ(k.copy_matching(kKeychainService, slot, data), Keychain::kSuccess);
  return data;
}

TEST(DeskKeychain, StoreAddsThenReplacesTheSlotsItem) {
  test::MemoryKeychain k;
  ASSERT_TRUE(keychain_store(k, kSlot, secret_of(kHex), kFolder));
  EXPECT_EQ(stored_data(k, kSlot), kBase64);

  const std::string other(64, '0');
  // Sixty-four '0' digits are 32 zero bytes. Their base64 is 43 'A's and one '=': 32 bytes are ten
  // 3-byte groups plus two bytes left over, which take three characters and one pad.
  ASSERT_TRUE(keychain_store(k, kSlot, secret_of(other), kFolder));
  EXPECT_EQ(stored_data(k, kSlot), std::string(43, 'A') + "=");
  const auto fetched = keychain_fetch(k, kSlot, kFolder);
  ASSERT_TRUE(fetched && *fetched);
  EXPECT_EQ(hex_lower(**fetched), other);

  // The service is fixed and the account is the slot: nothing else is touched.
  std::string data;
  // The app id is not the service, so a lookup under it finds nothing.
  EXPECT_EQ(k.copy_matching("net.tavrin.desktop.hospital", kSlot, data), Keychain::kItemNotFound);
  // The account match is case-sensitive.
  EXPECT_EQ(k.copy_matching(kKeychainService, "PC", data), Keychain::kItemNotFound);
}

TEST(DeskKeychain, FetchAndDeleteOfAnEmptySlot) {
  test::MemoryKeychain k;
  const auto fetched = keychain_fetch(k, kSlot, kFolder);
  ASSERT_TRUE(fetched);
  EXPECT_FALSE(*fetched);
  // Deleting a missing item counts as success.
  EXPECT_TRUE(keychain_delete(k, kSlot, kFolder));

  ASSERT_TRUE(keychain_store(k, kSlot, secret_of(kHex), kFolder));
  EXPECT_TRUE(keychain_delete(k, kSlot, kFolder));
  // After the delete, a fetch succeeds but holds no secret.
  EXPECT_FALSE(*keychain_fetch(k, kSlot, kFolder));
}

TEST(DeskKeychain, ItemsThatAreNotASecretAreUnreadable) {
  std::string unused_bits = kBase64;
  // The 43rd character becomes '9', setting bits the decoded bytes don't use, so the text decodes
  // to the same bytes but is not canonical.
  unused_bits[42] = '9';
  // The entries are unpadded text, the URL-safe alphabet, 31 and 33 bytes, hex, a trailing newline
  // and non-ASCII leading bytes. Each must fail with the same text.
  const std::string bad[] = {
      "",
      kBase64.substr(0, 43),
      "-__7__v_-__7__v_-__7__v_-__7__v_-__7__v_-_8=",
      "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==",
      "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
      kHex,
      kBase64 + "\n",
      unused_bits,
      std::string("\xff\xfe", 2) + kBase64.substr(2),
  };
  for (const auto& data : bad) {
    // A fresh keychain per case; add is called directly, so any text can be planted.
    test::MemoryKeychain k;
    ASSERT_EQ(k.add(kKeychainService, kSlot, data), Keychain::kSuccess);
    const auto fetched = keychain_fetch(k, kSlot, kFolder);
    ASSERT_FALSE(fetched) << data;
    EXPECT_EQ(fetched.error(), "OS_STORE_UNREADABLE: not a 32-byte secret") << data;
  }
}

TEST(DeskKeychain, FailingStatusesInTheErrorTexts) {
  test::MemoryKeychain k;
  k.fail_writes(Keychain::kNotAvailable);
  EXPECT_EQ(keychain_store(k, kSlot, secret_of(kHex), kFolder).error(),
            "OS_STORE_REFUSED: keychain -25291");
  k.fail_writes(Keychain::kIoError);
  EXPECT_EQ(keychain_delete(k, kSlot, kFolder).error(), "OS_STORE_REFUSED: keychain -36");
  k.fail_writes(Keychain::kDuplicateItem);  // not "no such item": a refused delete
  EXPECT_EQ(keychain_delete(k, kSlot, kFolder).error(), "OS_STORE_REFUSED: keychain -25299");
  // An unknown status is printed as its bare number.
  k.fail_writes(7);
  EXPECT_EQ(keychain_delete(k, kSlot, kFolder).error(), "OS_STORE_REFUSED: keychain 7");

  k.fail_reads(Keychain::kInteractionNotAllowed);
  EXPECT_EQ(keychain_fetch(k, kSlot, kFolder).error(), "OS_STORE_UNREADABLE: keychain -25308");
  k.fail_reads(Keychain::kUserCanceled);
  EXPECT_EQ(keychain_fetch(k, kSlot, kFolder).error(), "OS_STORE_UNREADABLE: keychain -128");
}

// Answers add with a duplicate and update with a chosen status, and records the calls.
class DuplicateKeychain final : public Keychain {
 public:
  explicit DuplicateKeychain(int update_status) : update_status_(update_status) {}
  // Always reports no item, so only the write path is exercised.
  int copy_matching(std::string_view, std::string_view, std::string& data) override {
    data.clear();
    return kItemNotFound;
  }
  int add(std::string_view service, std::string_view account, std::string_view data) override {
    calls.push_back("add " + std::string(service) + " " + std::string(account) + " " +
                    std::string(data));
    // Every add is answered as a duplicate, which forces keychain_store into its update step.
    return kDuplicateItem;
  }
  int update(std::string_view service, std::string_view account, std::string_view data) override {
    calls.push_back("update " + std::string(service) + " " + std::string(account) + " " +
                    std::string(data));
    return update_status_;
  }
  int remove(std::string_view, std::string_view) override { return kSuccess; }
  std::vector<std::string> calls;

 private:
  int update_status_;
};

TEST(DeskKeychain, ADuplicateIsReplacedAndTheUpdatesStatusCounts) {
  const std::string add = "add " + std::string(kKeychainService) + " pc " + kBase64;
  const std::string update = "update " + std::string(kKeychainService) + " pc " + kBase64;
  DuplicateKeychain ok(Keychain::kSuccess);
  EXPECT_TRUE(keychain_store(ok, kSlot, secret_of(kHex), kFolder));
  // The store adds first, then, on the duplicate, updates the same service and account with the
  // same data.
  EXPECT_EQ(ok.calls, (std::vector<std::string>{add, update}));

  DuplicateKeychain gone(Keychain::kItemNotFound);  // removed between the two calls
  // An update that finds no item is refused with its status, not retried as another add.
  EXPECT_EQ(keychain_store(gone, kSlot, secret_of(kHex), kFolder).error(),
            "OS_STORE_REFUSED: keychain -25300");
  DuplicateKeychain locked(Keychain::kInteractionNotAllowed);
  EXPECT_EQ(keychain_store(locked, kSlot, secret_of(kHex), kFolder).error(),
            "OS_STORE_REFUSED: keychain -25308");
}

}  // namespace
}  // namespace tavrin::desk
