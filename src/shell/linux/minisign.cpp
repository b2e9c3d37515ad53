/*
 * Parses minisign public keys and signature files with libsodium's Base64 decoder and checks a
 * signature in two Ed25519 steps. parse_public_key_setting removes one more layer of Base64 and
 * hands the text to parse_public_key_file. verify calls parse_signature, then needs the two key
 * ids to match before any cryptography. The file's signature is checked over the data itself or
 * over its BLAKE2b-512 digest, and the global signature over the 64 signature bytes followed by
 * the trusted comment text; both must hold.
 */
#include "shell/linux/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <vector>

namespace tavrin::platform::minisign {
namespace {

// Both prefixes include the trailing space; the untrusted comment's text is discarded, while the
// text after kTrustedPrefix is kept and later checked.
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// sodium_init runs once, on the first call from any thread; its result is kept, so a failed start
// is reported on every later call too.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Base64 that decodes to exactly `out.size()` bytes, with nothing left over.
bool decode_exact(std::string_view b64, std::span<std::uint8_t> out) {
  // No characters are ignored, so a space inside the line stops decoding and leaves `end` short;
  // fewer bytes than out.size() is rejected too, e.g. Base64 of 41 bytes where a key needs 42.
  size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), b64.data(), b64.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return false;
  return len == out.size() && end == b64.data() + b64.size();
}

// The lines of a small text file; a final line break is optional, "\r\n" counts as one.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  // Each pass takes one line; a single final "\n" leaves no empty last line, so "a\nb\n" gives two
  // lines but "a\nb\n\n" gives three.
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

bool starts_with(std::string_view s, std::string_view prefix) {
  // substr clamps to the string's length, so a string shorter than the prefix just compares
  // unequal.
  return s.substr(0, prefix.size()) == prefix;
}

bool ed25519_verify(const std::array<std::uint8_t, 64>& sig, std::span<const std::uint8_t> msg,
                    const std::array<std::uint8_t, 32>& key) {
  return crypto_sign_verify_detached(sig.data(), msg.data(), msg.size(), key.data()) == 0;
}

}  // namespace

Result<PublicKey, std::string> parse_public_key_file(std::string_view text) {
  const auto lines = lines_of(text);
  // Exactly two lines: a trailing blank line makes a third and is rejected here, unlike in
  // parse_signature.
  if (lines.size() != 2 || !starts_with(lines[0], kUntrustedPrefix))
    return unexpected("minisign public key: expected a comment line and a key line");
  // 42 bytes: the 2-byte algorithm, the 8-byte key id at offset 2, the 32-byte key at offset 10.
  std::array<std::uint8_t, 42> raw{};
  if (!decode_exact(lines[1], raw))
    return unexpected("minisign public key: the key line is not Base64 of 42 bytes");
  if (raw[0] != 'E' || raw[1] != 'd') return unexpected("minisign public key: not an Ed25519 key");
  PublicKey key;
  std::copy_n(raw.begin() + 2, key.key_id.size(), key.key_id.begin());
  std::copy_n(raw.begin() + 10, key.key.size(), key.key.begin());
  return key;
}

Result<PublicKey, std::string> parse_public_key_setting(std::string_view base64) {
  // The two-line file is about 113 bytes; anything much larger is not one.
  std::array<std::uint8_t, 512> buf{};
  size_t len = 0;
  const char* end = nullptr;
  // A setting that decodes to more than 512 bytes makes the decoder fail; trailing undecoded
  // characters or an empty result are rejected before the text is parsed.
  if (sodium_base642bin(buf.data(), buf.size(), base64.data(), base64.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != base64.data() + base64.size() || len == 0)
    return unexpected("minisign public key setting: not Base64 of a public key file");
  return parse_public_key_file({reinterpret_cast<const char*>(buf.data()), len});
}

Result<Signature, std::string> parse_signature(std::string_view text) {
  auto lines = lines_of(text);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  // Blank lines at the end were dropped first, so exactly four lines must remain, in this order.
  if (lines.size() != 4 || !starts_with(lines[0], kUntrustedPrefix) ||
      !starts_with(lines[2], kTrustedPrefix))
    return unexpected(
        "minisign signature: expected an untrusted comment, the signature, a trusted comment "
        "and the global signature");
  // 74 bytes: the 2-byte algorithm, the 8-byte key id at offset 2, the 64-byte signature at offset
  // 10.
  std::array<std::uint8_t, 74> raw{};
  if (!decode_exact(lines[1], raw))
    return unexpected("minisign signature: the signature line is not Base64 of 74 bytes");
  Signature sig;
  if (raw[0] == 'E' && raw[1] == 'D')
    sig.algorithm = Algorithm::kPrehashed;
  else if (raw[0] == 'E' && raw[1] == 'd')
    sig.algorithm = Algorithm::kLegacy;
  else
    return unexpected("minisign signature: unknown signature algorithm");
  std::copy_n(raw.begin() + 2, sig.key_id.size(), sig.key_id.begin());
  std::copy_n(raw.begin() + 10, sig.signature.size(), sig.signature.begin());
  // Kept without its prefix; these exact bytes are what the global signature must cover.
  sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  if (!decode_exact(lines[3], sig.global_signature))
    return unexpected("minisign signature: the global signature is not Base64 of 64 bytes");
  return sig;
}

Result<void, std::string> verify(const PublicKey& key, std::span<const std::uint8_t> data,
                                 std::string_view signature_text) {
  if (!sodium_ready()) return unexpected("minisign: libsodium could not be initialised");
  auto sig = parse_signature(signature_text);
  if (!sig) return unexpected(sig.error());
  // Checked before any cryptography, so a file signed by another key reports both ids rather than
  // a bare mismatch.
  if (sig->key_id != key.key_id)
    return unexpected("minisign: signed by key " + key_id_text(sig->key_id) + ", expected key " +
                      key_id_text(key.key_id));

  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  std::span<const std::uint8_t> signed_bytes = data;
  // With kPrehashed the Ed25519 signature covers the 64-byte unkeyed BLAKE2b digest, not the data;
  // `digest` lives to the end of the function, so the span stays valid.
  if (sig->algorithm == Algorithm::kPrehashed) {
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    signed_bytes = digest;
  }
  if (!ed25519_verify(sig->signature, signed_bytes, key.key))
    return unexpected("minisign: the signature does not match the file");

  // The global message is the 64 signature bytes followed directly by the trusted comment's bytes,
  // with no separator.
  std::vector<std::uint8_t> global(sig->signature.begin(), sig->signature.end());
  global.insert(global.end(), sig->trusted_comment.begin(), sig->trusted_comment.end());
  if (!ed25519_verify(sig->global_signature, global, key.key))
    return unexpected("minisign: the trusted comment is not covered by the signature");
  return Ok{};
}

std::string key_id_text(const KeyId& id) {
  std::uint64_t n = 0;
  // Bytes are read from last to first, so id[0] ends lowest: {0x01,0,0,0,0,0,0,0x02} gives
  // 0x0200000000000001, printed "200000000000001" with no leading zeros.
  for (size_t i = id.size(); i-- > 0;) n = n << 8 | id[i];
  char hex[17];
  std::snprintf(hex, sizeof hex, "%" PRIX64, n);
  return hex;
}

}  // namespace tavrin::platform::minisign
