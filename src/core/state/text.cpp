#include "core/state/text.h"

#include "util/ascii.h"
#include "util/utf8.h"

namespace tavrin::text {

std::vector<char32_t> decode(std::string_view s) {
  const std::u32string cps = tavrin::utf8_to_utf32(tavrin::utf8_with_replacement(s));
  return {cps.begin(), cps.end()};
}

std::string encode(const std::vector<char32_t>& cps) {
  return tavrin::utf32_to_utf8(std::u32string_view(cps.data(), cps.size()));
}

void append_utf8(std::string& out, char32_t cp) { tavrin::append_utf8(out, cp); }

bool is_valid_utf8(std::string_view s) { return tavrin::is_valid_utf8(s); }

std::string lossy(std::string_view s) { return tavrin::utf8_with_replacement(s); }

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string trim(std::string_view s) {
  std::vector<char32_t> cps = decode(s);
  std::size_t b = 0, e = cps.size();
  while (b < e && is_white_space(cps[b])) ++b;
  while (e > b && is_white_space(cps[e - 1])) --e;
  return encode({cps.begin() + static_cast<long>(b), cps.begin() + static_cast<long>(e)});
}

std::string ascii_upper(std::string_view s) { return tavrin::ascii_upper(s); }

std::string ascii_lower(std::string_view s) { return tavrin::ascii_lower(s); }

}  // namespace tavrin::text
