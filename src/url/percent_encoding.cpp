#include "url/percent_encoding.h"

#include <array>
#include <string_view>

#include "url/byte_set.h"

namespace tavrin::url {
namespace {

constexpr ByteSet c0_control_set() {
  ByteSet m{};
  for (int b = 0; b < 0x20; ++b) m[b] = true;
  for (int b = 0x7F; b < 0x100; ++b) m[b] = true;
  return m;
}

constexpr ByteSet kC0 = c0_control_set();
constexpr ByteSet kFragmentSet = with(kC0, " \"<>`");
constexpr ByteSet kQuerySet = with(kC0, " \"#<>");
constexpr ByteSet kSpecialQuerySet = with(kQuerySet, "'");
constexpr ByteSet kPathSet = with(kQuerySet, "?^`{}");
constexpr ByteSet kUserinfoSet = with(kPathSet, "/:;=@[\\]|");
constexpr ByteSet kComponentSet = with(kUserinfoSet, "$%&+,");
constexpr ByteSet kFormSet = with(kComponentSet, "!'()~");

constexpr const ByteSet& bitmap(EncodeSet set) {
  switch (set) {
    case EncodeSet::kC0Control:
      return kC0;
    case EncodeSet::kFragment:
      return kFragmentSet;
    case EncodeSet::kQuery:
      return kQuerySet;
    case EncodeSet::kSpecialQuery:
      return kSpecialQuerySet;
    case EncodeSet::kPath:
      return kPathSet;
    case EncodeSet::kUserinfo:
      return kUserinfoSet;
    case EncodeSet::kComponent:
      return kComponentSet;
    case EncodeSet::kFormUrlencoded:
      return kFormSet;
  }
  return kC0;
}

constexpr char kHex[] = "0123456789ABCDEF";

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
      const char encoded[3] = {'%', kHex[b >> 4], kHex[b & 0xF]};
      out.append(encoded, 3);
    }
    at = end + 1;
  }
}

}  // namespace

void percent_encode_append(std::string& out, std::string_view bytes, EncodeSet set,
                           bool space_as_plus) {
  if (!space_as_plus) return encode_append(out, bytes, bitmap(set), false);
  const ByteSet m = with(bitmap(set), " ");
  encode_append(out, bytes, m, true);
}

std::string percent_encode(std::string_view bytes, EncodeSet set, bool space_as_plus) {
  std::string out;
  out.reserve(bytes.size());
  percent_encode_append(out, bytes, set, space_as_plus);
  return out;
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '%' && i + 2 < input.size()) {
      const int hi = hex_value(input[i + 1]);
      const int lo = hex_value(input[i + 2]);
      if (hi >= 0 && lo >= 0) {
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
