#include "util/secret.h"

#include <sodium.h>

namespace tavrin {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kBase64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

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
  if (hex.size() != kSecretHexSize) return std::nullopt;
  Secret secret;
  for (std::size_t i = 0; i < kSecretSize; ++i) {
    const int high = hex_value(hex[2 * i]);
    const int low = hex_value(hex[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;  // the partial bytes go with `secret`
    secret.bytes()[i] = static_cast<unsigned char>(high << 4 | low);
  }
  return secret;
}

std::string hex_lower(const Secret& secret) {
  std::string out(kSecretHexSize, '0');  // one allocation: nothing left behind by growth
  for (std::size_t i = 0; i < kSecretSize; ++i) {
    const unsigned byte = secret.bytes()[i];
    out[2 * i] = kHexDigits[byte >> 4];
    out[2 * i + 1] = kHexDigits[byte & 0x0f];
  }
  return out;
}

void encode_base64(const Secret& secret, Base64Text& out) {
  const auto& b = secret.bytes();
  char* o = out.data();
  std::size_t i = 0;
  for (; i + 3 <= kSecretSize; i += 3) {
    const unsigned group = b[i] << 16 | b[i + 1] << 8 | b[i + 2];
    *o++ = kBase64Digits[group >> 18];
    *o++ = kBase64Digits[group >> 12 & 0x3f];
    *o++ = kBase64Digits[group >> 6 & 0x3f];
    *o++ = kBase64Digits[group & 0x3f];
  }
  // 32 = 10 * 3 + 2: one group of two bytes, written with one "=".
  const unsigned group = b[i] << 16 | b[i + 1] << 8;
  *o++ = kBase64Digits[group >> 18];
  *o++ = kBase64Digits[group >> 12 & 0x3f];
  *o++ = kBase64Digits[group >> 6 & 0x3f];
  *o++ = '=';
  *o = '\0';
}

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
