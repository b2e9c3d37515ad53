/*
 * Trims Unicode white space and splits lines without copying: each result is a view into the
 * caller's text, which must outlive it. Both trims decode UTF-8 with utf8_step and stop at the
 * first sequence that is invalid or is not white space.
 */
#include "core/hub/text.h"

#include "core/state/text.h"
#include "util/utf8.h"

namespace tavrin::hub {

std::string_view trim_start(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const Utf8Step s = utf8_step(text, i);
    if (!s.ok || !text::is_white_space(s.cp)) break;
    i += s.used;
  }
  return text.substr(i);
}

std::string_view trim(std::string_view text) {
  text = trim_start(text);
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const Utf8Step s = utf8_step(text, start);
    // The decoded character must end exactly at the text's end, so a cut-short sequence stops the
    // trimming.
    if (!s.ok || s.used != text.size() - start || !text::is_white_space(s.cp)) break;
    text.remove_suffix(s.used);
  }
  return text;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl == std::string_view::npos) {
      text = {};
    } else {
      text.remove_prefix(nl + 1);
      // Only lines ended by "\n" lose a "\r"; a final line without "\n" keeps its "\r".
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    }
    lines.push_back(line);
  }
  return lines;
}

}  // namespace tavrin::hub
