// Percent-encoding and -decoding over UTF-8 bytes, with the URL Standard's percent-encode sets.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "url/byte_set.h"

namespace tavrin::url {

// Each set contains the one before it, except kFragment, kQuery and kSpecialQuery, which branch
// off kC0Control. Every set contains all bytes above 0x7E, so encoding a UTF-8 sequence byte by
// byte equals encoding its code point.
enum class EncodeSet : std::uint8_t {
  kC0Control,
  kFragment,
  kQuery,
  kSpecialQuery,
  kPath,
  kUserinfo,
  kComponent,
  kFormUrlencoded,
};

inline constexpr ByteSet kC0ControlBytes = [] {
  ByteSet m{};
  for (int b = 0; b < 0x20; ++b) m[b] = true;
  for (int b = 0x7F; b < 0x100; ++b) m[b] = true;
  return m;
}();
inline constexpr ByteSet kFragmentBytes = with(kC0ControlBytes, " \"<>`");
inline constexpr ByteSet kQueryBytes = with(kC0ControlBytes, " \"#<>");
inline constexpr ByteSet kSpecialQueryBytes = with(kQueryBytes, "'");
inline constexpr ByteSet kPathBytes = with(kQueryBytes, "?^`{}");
inline constexpr ByteSet kUserinfoBytes = with(kPathBytes, "/:;=@[\\]|");
inline constexpr ByteSet kComponentBytes = with(kUserinfoBytes, "$%&+,");
inline constexpr ByteSet kFormBytes = with(kComponentBytes, "!'()~");

// Appends bytes, each byte of the set as "%XX" (upper-case hex). With space_as_plus, a space
// becomes "+" (the form-urlencoded serializer).
void percent_encode_append(std::string& out, std::string_view bytes, EncodeSet set,
                           bool space_as_plus = false);

// What a byte does in a run of a URL component: goes over as it is, is percent-encoded, or ends
// the run. A byte that ends the run wins over its encoding.
enum class RunRole : std::uint8_t { kCopy, kEncode, kStop };
using RunRoles = std::array<RunRole, 256>;

constexpr RunRoles run_roles(const ByteSet& encoded, std::string_view stops) {
  RunRoles roles{};
  for (int b = 0; b < 256; ++b)
    if (encoded[b]) roles[b] = RunRole::kEncode;
  for (const char c : stops) roles[static_cast<unsigned char>(c)] = RunRole::kStop;
  return roles;
}

// Appends bytes from `from` on, those with the role kEncode as "%XX", up to the first byte whose
// role is kStop; where that byte is, else bytes.size(). Runs that need no encoding go over in one
// piece.
std::size_t append_run(std::string& out, std::string_view bytes, std::size_t from,
                       const RunRoles& roles);

// "%" and two hex digits become that byte; every other byte, a lone "%" included, stays.
std::string percent_decode(std::string_view input);

}  // namespace tavrin::url
