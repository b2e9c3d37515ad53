/*
 * Finds or makes the hub key. hub_key keeps the stored keychain item when hub_key_from_item
 * accepts it; otherwise it fills a new key from the entropy source and adds it to the keychain,
 * writing over any item already there. Every keychain call gets what remains of one deadline
 * measured on the given clock.
 */
#include "core/hub/key.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/state/white_space.h"
#include "util/os.h"
#include "util/utf8.h"

namespace tavrin::hub {
namespace {

// The entropy call takes at most 256 bytes, so new_key fills the key in pieces; the 32-byte key
// needs a single call of 32 bytes.
constexpr std::size_t kEntropyPiece = 256;

Result<HubKey> new_key(const Entropy& entropy) {
  HubKey key;
  auto& bytes = key.bytes();
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t n = std::min(kEntropyPiece, bytes.size() - at);
    // errno is cleared so that the message reflects only the entropy call's own failure.
    errno = 0;
    if (entropy(bytes.data() + at, n) != 0)
      return unexpected("no randomness: " + system_error_text(errno));
    at += n;
  }
  return key;
}

std::string no_answer(std::chrono::milliseconds wait) {
  const auto ms = wait.count();
  // Whole seconds print as seconds: 5000 ms gives "5 s", while 1500 ms gives "1500 ms".
  return "the keyring did not answer within " +
         (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms");
}

std::string keychain_refusal(int status) {
  const auto message = platform::keychain_error_message(status);
  return "the keyring refused the hub key: " +
         (message ? *message : "error code " + std::to_string(status));
}

}  // namespace

int system_entropy(void* buffer, std::size_t size) { return ::getentropy(buffer, size); }

std::optional<HubKey> hub_key_from_item(std::string_view stored) {
  if (!is_valid_utf8(stored)) return std::nullopt;
  return secret_from_base64(text::trim(stored));
}

Result<HubKey> hub_key(platform::Keychain& keychain, const Entropy& entropy,
                       std::chrono::milliseconds wait, Clock& clock) {
  // One wait for the whole rule: each call gets what is left of it.
  const auto until = clock.now() + wait;
  // Clamped at zero, so once the deadline has passed each later call gets no time rather than a
  // negative wait.
  const auto left = [&] {
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(until - clock.now()));
  };
  std::string stored;
  const int read = keychain.copy_matching_within(left(), kHubKeyService, kHubKeyAccount, stored);
  if (read == platform::Keychain::kNoAnswer) return unexpected(no_answer(wait));
  std::optional<HubKey> found;
  if (read == platform::Keychain::kSuccess) found = hub_key_from_item(stored);
  // The stored text is wiped whether or not it held a valid key.
  wipe(stored);
  if (found) return *found;

  auto key = new_key(entropy);
  if (!key) return key;
  Base64Text text;
  encode_base64(*key, text);
  int status = keychain.add_within(left(), kHubKeyService, kHubKeyAccount, text.view());
  // An item that is there but did not yield a key is written over with the new one.
  if (status == platform::Keychain::kDuplicateItem)
    status = keychain.update_within(left(), kHubKeyService, kHubKeyAccount, text.view());
  if (status == platform::Keychain::kNoAnswer) return unexpected(no_answer(wait));
  if (status != platform::Keychain::kSuccess) return unexpected(keychain_refusal(status));
  return key;
}

std::string stdin_payload(const HubKey& key) {
  Base64Text text;
  encode_base64(key, text);
  std::string payload;
  // 12 is the length of the opening {"hub_key":" and 2 is the length of the closing quote and
  // brace.
  payload.reserve(12 + kSecretBase64Size + 2);  // one allocation: no stray copies
  payload += "{\"hub_key\":\"";
  payload += text.view();
  payload += "\"}";
  return payload;
}

}  // namespace tavrin::hub
