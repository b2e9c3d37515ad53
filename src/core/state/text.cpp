/*
 * Trims Unicode white space from both ends by decoding the whole text to code points, with invalid
 * bytes replaced by U+FFFD, and then re-encoding the kept middle. Where the input was not valid
 * UTF-8, the output bytes can differ from the input's.
 */
#include "core/state/text.h"

#include "util/utf8.h"

namespace tavrin::text {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string trim(std::string_view s) {
  const std::u32string cps = utf8_to_utf32(utf8_with_replacement(s));
  std::size_t b = 0, e = cps.size();
  while (b < e && is_white_space(cps[b])) ++b;
  while (e > b && is_white_space(cps[e - 1])) --e;
  return utf32_to_utf8(std::u32string_view(cps).substr(b, e - b));
}

}  // namespace tavrin::text
