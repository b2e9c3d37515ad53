#include "url/percent_encoding.h"

#include <array>
#include <string_view>

namespace tavrin::url {
namespace {

using Bitmap = std::array<bool, 256>;

constexpr Bitmap with(Bitmap base, std::string_view extra) {
  for (const char c : extra) base[static_cast<unsigned char>(c)] = true;
  return base;
}

constexpr Bitmap c0_control_set() {
  Bitmap m{};
  for (int b = 0; b < 0x20; ++b) m[b] = true;
  for (int b = 0x7F; b < 0x100; ++b) m[b] = true;
  return m;
}

constexpr Bitmap kC0 = c0_control_set();
constexpr Bitmap kFragmentSet = with(kC0, " \"<>`");
constexpr Bitmap kQuerySet = with(kC0, " \"#<>");
constexpr Bitmap kSpecialQuerySet = with(kQuerySet, "'");
constexpr Bitmap kPathSet = with(kQuerySet, "?^`{}");
constexpr Bitmap kUserinfoSet = with(kPathSet, "/:;=@[\\]|");
constexpr Bitmap kComponentSet = with(kUserinfoSet, "$%&+,");
constexpr Bitmap kFormSet = with(kComponentSet, "!'()~");

constexpr const Bitmap& bitmap(EncodeSet set) {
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

}  // namespace

void percent_encode_append(std::string& out, std::string_view bytes, EncodeSet set,
                           bool space_as_plus) {
  const Bitmap& m = bitmap(set);
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  while (p < end) {
    // Bytes that stay as they are go over in one piece.
    const char* const run = p;
    while (p < end && !m[static_cast<unsigned char>(*p)] && !(space_as_plus && *p == ' ')) ++p;
    out.append(run, static_cast<std::size_t>(p - run));
    if (p == end) break;
    const auto b = static_cast<unsigned char>(*p++);
    if (space_as_plus && b == ' ') {
      out += '+';
    } else {
      const char encoded[3] = {'%', kHex[b >> 4], kHex[b & 0xF]};
      out.append(encoded, 3);
    }
  }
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
