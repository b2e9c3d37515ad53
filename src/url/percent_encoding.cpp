/*
 * Maps an EncodeSet to its byte table and appends text in which each byte of the table becomes
 * "%XX" and the bytes in between are copied in whole runs. append_run works the same way from a
 * role table, but returns at the first stop byte. percent_decode turns valid escapes back into
 * bytes.
 */
#include "url/percent_encoding.h"

#include <array>
#include <string_view>

#include "url/byte_set.h"

namespace tavrin::url {
namespace {

constexpr const ByteSet& bitmap(EncodeSet set) {
  switch (set) {
    case EncodeSet::kC0Control:
      return kC0ControlBytes;
    case EncodeSet::kFragment:
      return kFragmentBytes;
    case EncodeSet::kQuery:
      return kQueryBytes;
    case EncodeSet::kSpecialQuery:
      return kSpecialQueryBytes;
    case EncodeSet::kPath:
      return kPathBytes;
    case EncodeSet::kUserinfo:
      return kUserinfoBytes;
    case EncodeSet::kComponent:
      return kComponentBytes;
    case EncodeSet::kFormUrlencoded:
      return kFormBytes;
  }
  return kC0ControlBytes;
}

constexpr char kHex[] = "0123456789ABCDEF";

// Gives the value of one hex digit in either case, or -1, which percent_decode reads as "not an
// escape".
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// m holds a space exactly when space_as_plus.
void encode_append(std::string& out, std::string_view bytes, const ByteSet& m, bool space_as_plus) {
  for (std::size_t at = 0; at < bytes.size();) {
    // Bytes that stay as they are go over in one piece.
    const std::size_t end = find_first(bytes, m, at);
    out.append(bytes.data() + at, end - at);
    if (end == bytes.size()) break;
    const auto b = static_cast<unsigned char>(bytes[end]);
    if (space_as_plus && b == ' ') {
      out += '+';
    } else {
      // Byte 0xE9 gives kHex[14] and kHex[9], so the output is "%E9".
      const char encoded[3] = {'%', kHex[b >> 4], kHex[b & 0xF]};
      out.append(encoded, 3);
    }
    at = end + 1;
  }
}

}  // namespace

void percent_encode_append(std::string& out, std::string_view bytes, EncodeSet set,
                           bool space_as_plus) {
  // kC0ControlBytes does not hold a space. So for space_as_plus, space is added to a copy of the
  // table: otherwise find_first would pass over spaces and they would be copied instead of
  // becoming "+".
  if (!space_as_plus) return encode_append(out, bytes, bitmap(set), false);
  const ByteSet m = with(bitmap(set), " ");
  encode_append(out, bytes, m, true);
}

std::size_t append_run(std::string& out, std::string_view bytes, std::size_t from,
                       const RunRoles& roles) {
  for (;;) {
    const std::size_t end = find_first(bytes, roles, from);
    out.append(bytes.data() + from, end - from);
    if (end == bytes.size()) return end;
    const auto b = static_cast<unsigned char>(bytes[end]);
    // The stop byte is neither copied nor encoded. Its index goes back to the caller.
    if (roles[b] == RunRole::kStop) return end;
    const char encoded[3] = {'%', kHex[b >> 4], kHex[b & 0xF]};
    out.append(encoded, 3);
    from = end + 1;
  }
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    // An escape needs two more bytes, so a "%" in the last two positions is copied as it is.
    if (input[i] == '%' && i + 2 < input.size()) {
      const int hi = hex_value(input[i + 1]);
      const int lo = hex_value(input[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // "%2f" gives 2 * 16 + 15 = 47, the byte "/". "%zz" fails hex_value and is copied
        // unchanged.
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += input[i];
  }
  return out;
}

}  // namespace tavrin::url
