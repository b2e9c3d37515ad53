#include "util/secret.h"

#include <sodium.h>

namespace tavrin {
namespace {

bool lower_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

void wipe(void* data, std::size_t size) {
  if (size != 0) sodium_memzero(data, size);
}

void wipe(std::string& text) {
  wipe(text.data(), text.size());
  text.clear();
}

std::optional<Secret> secret_from_hex(std::string_view hex) {
  // libsodium takes upper case too; the page sends lower case only.
  if (hex.size() != kSecretHexSize) return std::nullopt;
  for (const char c : hex)
    if (!lower_hex_digit(c)) return std::nullopt;
  Secret secret;
  std::size_t length = 0;
  if (sodium_hex2bin(secret.bytes().data(), kSecretSize, hex.data(), hex.size(), nullptr, &length,
                     nullptr) != 0 ||
      length != kSecretSize)
    return std::nullopt;
  return secret;
}

std::string hex_lower(const Secret& secret) {
  std::string out(kSecretHexSize, '0');  // one allocation: nothing left behind by growth
  // The terminating zero goes into the string's own terminator.
  sodium_bin2hex(out.data(), kSecretHexSize + 1, secret.bytes().data(), kSecretSize);
  return out;
}

void encode_base64(const Secret& secret, Base64Text& out) {
  sodium_bin2base64(out.data(), kSecretBase64Size + 1, secret.bytes().data(), kSecretSize,
                    sodium_base64_VARIANT_ORIGINAL);
}

std::optional<Secret> secret_from_base64(std::string_view text) {
  // Only one canonical form holds 32 bytes: 43 digits, the last with its two unused bits zero
  // (libsodium refuses set ones), and one "=".
  if (text.size() != kSecretBase64Size) return std::nullopt;
  Secret secret;
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(secret.bytes().data(), kSecretSize, text.data(), text.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      length != kSecretSize || end != text.data() + text.size())
    return std::nullopt;
  return secret;
}

}  // namespace tavrin
