// Verification of minisign signatures (Ed25519 through libsodium).
//
// Public key file: "untrusted comment: ..." then Base64 of "Ed" || key id (8) || key (32).
// Signature file: "untrusted comment: ..." then Base64 of algorithm || key id (8) || signature
// (64), "trusted comment: <text>", then Base64 of the global signature over signature || <text>.
// The algorithm "ED" signs the BLAKE2b-512 digest of the file, the legacy "Ed" the file itself.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "util/result.h"

namespace tavrin::platform::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

enum class Algorithm { kLegacy, kPrehashed };

struct Signature {
  Algorithm algorithm = Algorithm::kPrehashed;
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// The text of a .pub file.
[[nodiscard]] Result<PublicKey, std::string> parse_public_key_file(std::string_view text);

// The updater's key setting: standard Base64 of the whole .pub file.
[[nodiscard]] Result<PublicKey, std::string> parse_public_key_setting(std::string_view base64);

// The text of a .minisig file; lines may end in "\n" or "\r\n".
[[nodiscard]] Result<Signature, std::string> parse_signature(std::string_view text);

// Success only when the signature is by `key` (same key id), verifies over `data`, and its
// global signature covers the trusted comment.
[[nodiscard]] Result<void, std::string> verify(const PublicKey& key,
                                               std::span<const std::uint8_t> data,
                                               std::string_view signature_text);

// A key id as minisign prints it: the little-endian number in upper-case hex.
std::string key_id_text(const KeyId& id);

}  // namespace tavrin::platform::minisign
