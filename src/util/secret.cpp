#include "util/secret.h"

#include <sodium.h>

namespace tavrin {
namespace {

bool lower_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The standard alphabet only: "-", "_", "=" and everything else are none.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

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

// Our own decoder: libsodium 1.0.18 reads bytes above 0x7f as Base64 digits.
std::optional<Secret> secret_from_base64(std::string_view text) {
  // Only one canonical form holds 32 bytes: 43 digits, the last with its two unused bits zero,
  // and one "=".
  if (text.size() != kSecretBase64Size || text.back() != '=') return std::nullopt;
  Secret secret;
  auto& b = secret.bytes();
  std::size_t o = 0;
  for (std::size_t i = 0; i < kSecretBase64Size; i += 4) {
    const bool last = i + 4 == kSecretBase64Size;
    const int d0 = base64_value(text[i]);
    const int d1 = base64_value(text[i + 1]);
    const int d2 = base64_value(text[i + 2]);
    const int d3 = last ? 0 : base64_value(text[i + 3]);
    if (d0 < 0 || d1 < 0 || d2 < 0 || d3 < 0) return std::nullopt;
    const unsigned group = d0 << 18 | d1 << 12 | d2 << 6 | d3;
    b[o++] = static_cast<unsigned char>(group >> 16);
    b[o++] = static_cast<unsigned char>(group >> 8);
    if (last) {
      if ((group & 0xff) != 0) return std::nullopt;  // unused bits set
    } else {
      b[o++] = static_cast<unsigned char>(group);
    }
  }
  return secret;
}

}  // namespace tavrin
