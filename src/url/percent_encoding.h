// Percent-encoding and -decoding over UTF-8 bytes, with the URL Standard's percent-encode sets.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

// Appends bytes, each byte of the set as "%XX" (upper-case hex). With space_as_plus, a space
// becomes "+" (the form-urlencoded serializer).
void percent_encode_append(std::string& out, std::string_view bytes, EncodeSet set,
                           bool space_as_plus = false);
std::string percent_encode(std::string_view bytes, EncodeSet set, bool space_as_plus = false);

// "%" and two hex digits become that byte; every other byte, a lone "%" included, stays.
std::string percent_decode(std::string_view input);

}  // namespace tavrin::url
