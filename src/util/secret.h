// 32-byte secrets and the texts they travel as: 64 lower-case hex digits between the
// page and the shell, padded standard Base64 in the keychain. Every holder of a secret here
// overwrites it with zeros when it ends, and offers wipe() for the moment it has served.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

inline constexpr std::size_t kSecretSize = 32;
inline constexpr std::size_t kSecretHexSize = 2 * kSecretSize;
inline constexpr std::size_t kSecretBase64Size = 44;

// Overwrites the bytes with zeros in a way the compiler cannot drop.
void wipe(void* data, std::size_t size);
void wipe(std::string& text);

// Exactly 32 bytes. A copy is a second secret: each one is zeroed when destroyed.
class Secret {
 public:
  using Bytes = std::array<unsigned char, kSecretSize>;

  Secret() { bytes_.fill(0); }
  explicit Secret(const Bytes& bytes) : bytes_(bytes) {}
  Secret(const Secret&) = default;
  Secret& operator=(const Secret&) = default;
  ~Secret() { wipe(); }

  Bytes& bytes() { return bytes_; }
  const Bytes& bytes() const { return bytes_; }
  void wipe() { tavrin::wipe(bytes_.data(), bytes_.size()); }

 private:
  Bytes bytes_;
};

// The Base64 text of a secret, 44 characters, zeroed when destroyed.
class Base64Text {
 public:
  Base64Text() { chars_.fill(0); }
  Base64Text(const Base64Text&) = delete;
  Base64Text& operator=(const Base64Text&) = delete;
  ~Base64Text() { wipe(); }

  std::string_view view() const { return {chars_.data(), kSecretBase64Size}; }
  char* data() { return chars_.data(); }
  void wipe() { tavrin::wipe(chars_.data(), chars_.size()); }

 private:
  std::array<char, kSecretBase64Size + 1> chars_;
};

// 64 characters of 0-9 and a-f, high half first; anything else (upper case too) is none.
std::optional<Secret> secret_from_hex(std::string_view hex);
// 64 lower-case hexadecimal characters, two per byte in byte order, high half first.
std::string hex_lower(const Secret& secret);
// Padded standard Base64 (RFC 4648, "+" and "/").
void encode_base64(const Secret& secret, Base64Text& out);
// Canonical padded standard Base64 of exactly 32 bytes (zero unused bits), or none.
std::optional<Secret> secret_from_base64(std::string_view text);

}  // namespace tavrin
