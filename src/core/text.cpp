/*
 * A self-contained UTF-8 decoder and encoder, with white-space trimming and ASCII case mapping.
 * decode_at reads one code point, or gives U+FFFD and a one-byte advance on any bad sequence.
 * decode and trim's re-slicing both step through decode_at, so each index in the code-point list
 * matches one byte span of the input.
 */
#include "core/text.h"

namespace tavrin::text {

std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return {c, 1};
  std::size_t n = 0;
  char32_t cp = 0;
  char32_t min = 0;
  // Lead bytes 0xC0, 0xC1 and 0xF5 and above fall to the else branch, since they could only start
  // overlong or out-of-range forms.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, cp = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, cp = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return {0xFFFD, 1};
  }
  // A sequence cut off by the end of the text counts as one bad byte, and decoding resumes at the
  // next byte.
  if (i + n > s.size()) return {0xFFFD, 1};
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return {0xFFFD, 1};
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Overlong forms, values past U+10FFFF and surrogates are refused; for example E0 80 80 builds
  // 0, which is below the 0x800 minimum.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0xFFFD, 1};
  return {cp, n};
}

std::vector<char32_t> decode(std::string_view s) {
  std::vector<char32_t> out;
  // Each code point takes at least one byte, so the input's size bounds the output's.
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto [cp, n] = decode_at(s, i);
    out.push_back(cp);
    i += n;
  }
  return out;
}

// Picks the 1 to 4 byte form by range; for example U+00E9 gives C3 A9.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string encode(const std::vector<char32_t>& cps) {
  std::string out;
  // Reserves one byte per code point; longer forms grow the string as they are appended.
  out.reserve(cps.size());
  for (const char32_t c : cps) append_utf8(out, c);
  return out;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string trim(std::string_view s) {
  const std::vector<char32_t> cps = decode(s);
  std::size_t b = 0, e = cps.size();
  while (b < e && is_white_space(cps[b])) ++b;
  while (e > b && is_white_space(cps[e - 1])) --e;
  // Re-slice the original bytes so invalid sequences stay as they were.
  std::size_t start = 0, idx = 0, i = 0;
  // Walks the input with the same steps decode used, so idx counts code points and i lands where
  // code point b starts; for "  é" with b=2 that is byte 2.
  for (; i < s.size() && idx < b; ++idx) i += decode_at(s, i).second;
  start = i;
  // Continues to the byte just after code point e-1, which gives the end of the slice.
  for (; i < s.size() && idx < e; ++idx) i += decode_at(s, i).second;
  return std::string(s.substr(start, i - start));
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  // Only a-z changes; the bytes of multibyte sequences are all 0x80 or above and stay as they are.
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace tavrin::text
