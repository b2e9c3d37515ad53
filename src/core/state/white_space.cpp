/*
 * Trims Unicode white space from UTF-8 text by stepping through code points with utf8_step. The
 * results are views into the caller's bytes, so they live only as long as those bytes do. Any byte
 * that does not decode stops the trim on that side.
 */
#include "core/state/white_space.h"

#include "util/utf8.h"

namespace tavrin::text {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_start(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const Utf8Step s = utf8_step(text, i);
    if (!s.ok || !is_white_space(s.cp)) break;
    i += s.used;
  }
  return text.substr(i);
}

std::string_view trim(std::string_view text) {
  text = trim_start(text);
  while (!text.empty()) {
    // The last sequence starts at the last byte that is no continuation byte.
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const Utf8Step s = utf8_step(text, start);
    // The step must end exactly at the text's end. For "a" followed by a lone 0x80 byte, start
    // lands on "a", one byte of two is used, and the text stays as it is.
    if (!s.ok || s.used != text.size() - start || !is_white_space(s.cp)) break;
    text.remove_suffix(s.used);
  }
  return text;
}

}  // namespace tavrin::text
