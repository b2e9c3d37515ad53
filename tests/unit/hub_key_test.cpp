/*
 * Tests hub_key, which returns the hub key read from the keychain item under kHubKeyService and
 * kHubKeyAccount. When that item is missing, refused or invalid, hub_key makes a new key from an
 * entropy function and stores it as 44-character base64 text. MemoryKeychain holds items, counts
 * writes and can be made to fail reads or writes; CountingEntropy fills buffers with 0xAB and
 * counts calls; SlowKeychain advances a ManualClock on each call to test the one deadline shared
 * by the read, add and update. Further tests cover refusal messages, failing entropy, system
 * entropy and the stdin JSON payload.
 */
#include <gtest/gtest.h>

#include <chrono>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core/hub/key.h"
#include "memory_keychain.h"
#include "test_clocks.h"

namespace tavrin::hub {
namespace {

using platform::Keychain;
using test::MemoryKeychain;

// A valid stored key: 32 bytes 0x00..0x1f.
constexpr const char* kStored = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

// Returns the item's text exactly as stored and checks that the read itself succeeded.
std::string stored(MemoryKeychain& k) {
  std::string data;
  EXPECT_EQ(k.copy_matching(kHubKeyService, kHubKeyAccount, data), Keychain::kSuccess);
  return data;
}

std::string as_base64(const HubKey& key) {
  Base64Text text;
  encode_base64(key, text);
  return std::string(text.view());
}

// Fills with a byte pattern and counts the calls.
struct CountingEntropy {
  int calls = 0;
  std::size_t largest = 0;
  // The lambda captures this, so the CountingEntropy must outlive the function it returns; it
  // returns 0 for success.
  Entropy fn() {
    return [this](void* buf, std::size_t n) {
      ++calls;
      largest = std::max(largest, n);
      std::memset(buf, 0xAB, n);
      return 0;
    };
  }
};

TEST(HubKey, MadeOnceThenReadAndKept) {
  MemoryKeychain k;
  CountingEntropy entropy;
  const auto first = hub_key(k, entropy.fn());
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(entropy.calls, 1);
  // The whole key comes from a single call of at most 256 bytes.
  EXPECT_LE(entropy.largest, 256u);
  const std::string text = stored(k);
  EXPECT_EQ(text.size(), 44u);
  EXPECT_EQ(text, as_base64(*first));
  // Pins the exact stored text, so the encoding or the key length cannot drift unnoticed.
  EXPECT_EQ(text, "q6urq6urq6urq6urq6urq6urq6urq6urq6urq6urq6s=");

  const int writes = k.writes();
  const auto again = hub_key(k, entropy.fn());
  ASSERT_TRUE(again);
  // The second call reads the stored item back and returns the same bytes.
  EXPECT_EQ(again->bytes(), first->bytes());
  EXPECT_EQ(entropy.calls, 1) << "a valid key needs no randomness";
  EXPECT_EQ(k.writes(), writes) << "a valid key is not rewritten";
}

TEST(HubKey, StoredValueWithWhiteSpaceIsAcceptedAndLeftAlone) {
  for (const std::string& value :
       {std::string(kStored) + "\n", "  " + std::string(kStored) + "\t"}) {
    MemoryKeychain k;
    ASSERT_EQ(k.add(kHubKeyService, kHubKeyAccount, value), Keychain::kSuccess);
    CountingEntropy entropy;
    const auto key = hub_key(k, entropy.fn());
    ASSERT_TRUE(key);
    EXPECT_EQ(as_base64(*key), kStored);
    EXPECT_EQ(stored(k), value);
    EXPECT_EQ(entropy.calls, 0);
  }
}

TEST(HubKey, UnusableValuesAreReplacedInPlace) {
  const std::string s = kStored;
  const std::vector<std::string> bad = {
      s.substr(0, 43),                                 // 43 characters, no padding
      "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg==",  // 31 bytes
      "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g",  // 33 bytes
      s.substr(0, 42) + "9=",                          // unused bits set: not canonical
      s.substr(0, 42) + "-=",                          // URL-safe alphabet
      s + "\xff",                                      // not UTF-8
      "",
  };
  for (const auto& value : bad) {
    MemoryKeychain k;
    ASSERT_EQ(k.add(kHubKeyService, kHubKeyAccount, value), Keychain::kSuccess);
    CountingEntropy entropy;
    const auto key = hub_key(k, entropy.fn());
    ASSERT_TRUE(key) << value;
    EXPECT_EQ(entropy.calls, 1) << value;
    EXPECT_EQ(stored(k), as_base64(*key)) << value;
    // hub_key_from_item accepts the text that replaced the bad value.
    EXPECT_TRUE(hub_key_from_item(stored(k))) << value;
  }
}

TEST(HubKey, ReadRefusedWritesANewKeyOverTheItem) {
  MemoryKeychain k;
  ASSERT_EQ(k.add(kHubKeyService, kHubKeyAccount, kStored), Keychain::kSuccess);
  // A read refused outright counts as no key: a new one is made and written over the existing
  // item.
  k.fail_reads(Keychain::kInteractionNotAllowed);
  CountingEntropy entropy;
  const auto key = hub_key(k, entropy.fn());
  ASSERT_TRUE(key);
  k.fail_reads(std::nullopt);
  EXPECT_NE(as_base64(*key), kStored);
  EXPECT_EQ(stored(k), as_base64(*key)) << "add found the item, update replaced it";
}

// A keychain that gives no answer may hold the key all the same: nothing new is made or
// written, and the error names the wait.
TEST(HubKey, AReadWithNoAnswerEndsTheStartAndMakesNoKey) {
  MemoryKeychain k;
  ASSERT_EQ(k.add(kHubKeyService, kHubKeyAccount, kStored), Keychain::kSuccess);
  const int writes = k.writes();
  k.fail_reads(Keychain::kNoAnswer);
  CountingEntropy entropy;
  // The third argument is the wait; the error prints it as 5 s here and as 1500 ms below.
  const auto key = hub_key(k, entropy.fn(), std::chrono::seconds(5));
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error(), "the keyring did not answer within 5 s");
  EXPECT_EQ(entropy.calls, 0);
  EXPECT_EQ(k.writes(), writes);
  k.fail_reads(std::nullopt);
  EXPECT_EQ(stored(k), kStored);

  // A write that gets no answer says so the same way.
  MemoryKeychain silent;
  // With no item present, the read finds nothing, and the add that follows gets no answer, so no
  // key is returned.
  silent.fail_writes(Keychain::kNoAnswer);
  const auto unstored = hub_key(silent, entropy.fn(), std::chrono::milliseconds(1500));
  ASSERT_FALSE(unstored);
  EXPECT_EQ(unstored.error(), "the keyring did not answer within 1500 ms");
}

// A keychain whose every call takes its time on a test clock, noting the wait it was given.
class SlowKeychain final : public Keychain {
 public:
  SlowKeychain(test::ManualClock& clock, std::chrono::seconds takes)
      : clock_(clock), takes_(takes) {}
  // The untimed calls all fail, so every answer the test sees comes from the timed forms.
  int copy_matching(std::string_view, std::string_view, std::string&) override { return kIoError; }
  int add(std::string_view, std::string_view, std::string_view) override { return kIoError; }
  int update(std::string_view, std::string_view, std::string_view) override { return kIoError; }
  int remove(std::string_view, std::string_view) override { return kIoError; }
  int copy_matching_within(std::chrono::milliseconds wait, std::string_view, std::string_view,
                           std::string&) override {
    // Finding nothing, then hitting a duplicate on add, forces the full path of read, add and
    // update.
    return take(wait, kItemNotFound);
  }
  int add_within(std::chrono::milliseconds wait, std::string_view, std::string_view,
                 std::string_view) override {
    return take(wait, kDuplicateItem);
  }
  int update_within(std::chrono::milliseconds wait, std::string_view, std::string_view,
                    std::string_view) override {
    return take(wait, kSuccess);
  }
  std::vector<std::chrono::milliseconds> waits;

 private:
  // The answer when it comes within the wait, else what a call given up on says.
  int take(std::chrono::milliseconds wait, int answer) {
    waits.push_back(wait);
    if (wait < takes_) {
      clock_.advance(wait);
      return kNoAnswer;
    }
    clock_.advance(takes_);
    return answer;
  }
  test::ManualClock& clock_;
  const std::chrono::seconds takes_;
};

// The rule has one wait, not one for each call: the read, the add and the update share it.
TEST(HubKey, TheWholeRuleHasItsAnswerWithinTheWait) {
  using std::chrono::milliseconds;
  const struct {
    std::chrono::seconds takes;
    std::vector<milliseconds> waits;
    bool made;
  } cases[] = {
      {std::chrono::seconds(2),
       {milliseconds(5000), milliseconds(3000), milliseconds(1000)},
       false},
      {std::chrono::seconds(1), {milliseconds(5000), milliseconds(4000), milliseconds(3000)}, true},
  };
  for (const auto& c : cases) {
    test::ManualClock clock;
    SlowKeychain k(clock, c.takes);
    CountingEntropy entropy;
    const auto start = clock.now();
    const auto key = hub_key(k, entropy.fn(), std::chrono::seconds(5), clock);
    EXPECT_EQ(k.waits, c.waits);
    // The whole rule, across all three calls, stays within the one 5 s wait.
    EXPECT_LE(clock.now() - start, std::chrono::seconds(5));
    EXPECT_EQ(key.has_value(), c.made);
    if (!c.made) {
      EXPECT_EQ(key.error(), "the keyring did not answer within 5 s");
    }
  }
}

TEST(HubKey, KeychainRefusalsNameTheStatus) {
  const struct {
    int status;
    std::string error;
  } cases[] = {
      {Keychain::kInteractionNotAllowed,
       "the keyring refused the hub key: User interaction is not allowed."},
      {-99, "the keyring refused the hub key: error code -99"},
  };
  for (const auto& c : cases) {
    MemoryKeychain k;
    // The empty keychain makes hub_key add a new item, and that write is refused with the given
    // status.
    k.fail_writes(c.status);
    CountingEntropy entropy;
    const auto key = hub_key(k, entropy.fn());
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error(), c.error);
  }
}

TEST(HubKey, NoRandomnessLeavesTheKeychainAlone) {
  MemoryKeychain k;
  // The entropy function sets errno before returning -1; the error gives that errno's strerror
  // text and its number.
  const auto key = hub_key(k, [](void*, std::size_t) {
    errno = ENOSYS;
    return -1;
  });
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error(), "no randomness: " + std::string(std::strerror(ENOSYS)) + " (os error " +
                             std::to_string(ENOSYS) + ")");
  EXPECT_EQ(k.writes(), 0);
}

TEST(HubKey, SystemEntropyGivesDistinctKeys) {
  MemoryKeychain a, b;
  // With no entropy argument the system source is used, so two keys should differ.
  const auto ka = hub_key(a);
  const auto kb = hub_key(b);
  ASSERT_TRUE(ka && kb);
  EXPECT_NE(ka->bytes(), kb->bytes());
}

TEST(HubKey, PayloadIsCompactJsonWithTheText) {
  const auto key = hub_key_from_item(kStored);
  ASSERT_TRUE(key);
  // The payload has no spaces and carries the key as its base64 text.
  EXPECT_EQ(stdin_payload(*key), std::string("{\"hub_key\":\"") + kStored + "\"}");
}

}  // namespace
}  // namespace tavrin::hub
