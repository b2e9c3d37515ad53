#include "core/hub/text.h"

#include <cstdint>

#include "core/state/text.h"

namespace tavrin::hub {
namespace {

// The length of the valid sequence at s[i] (0 when invalid) and, for an invalid one, how many
// bytes make up its maximal invalid prefix (at least 1).
struct Scan {
  std::size_t valid = 0;
  std::size_t invalid = 1;
  char32_t cp = 0;
};

Scan scan(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = byte(i);
  if (c < 0x80) return {1, 0, c};
  std::size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t cp = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return {};
  }
  std::size_t k = 1;
  for (; k < n && i + k < s.size(); ++k) {
    const unsigned char b = byte(i + k);
    if (b < lo || b > hi) break;
    lo = 0x80, hi = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (k == n) return {n, 0, cp};
  return {0, k, 0};
}

}  // namespace

bool is_utf8(std::string_view bytes) { return text::is_valid_utf8(bytes); }

std::string utf8_lossy(std::string_view bytes) { return text::lossy(bytes); }

std::string_view trim_start(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const Scan s = scan(text, i);
    if (s.valid == 0 || !text::is_white_space(s.cp)) break;
    i += s.valid;
  }
  return text.substr(i);
}

std::string_view trim(std::string_view text) {
  text = trim_start(text);
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const Scan s = scan(text, start);
    if (s.valid != text.size() - start || !text::is_white_space(s.cp)) break;
    text.remove_suffix(s.valid);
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
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    }
    lines.push_back(line);
  }
  return lines;
}

}  // namespace tavrin::hub
