/*
 * Decodes UTF-8 one scalar value at a time in utf8_step. It checks the lead byte, narrows the
 * allowed range of the first continuation byte, and shifts in six bits per continuation byte.
 * Validation, the replacement copy and the UTF-32 conversion all loop over this step; append_utf8
 * encodes back.
 */
#include "util/utf8.h"

#include <cstdint>

namespace tavrin {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

Utf8Step utf8_step(std::string_view bytes, std::size_t i) {
  const auto b = static_cast<std::uint8_t>(bytes[i]);
  if (b < 0x80) return {b, 1, true};
  std::size_t needed = 0;
  char32_t cp = 0;
  std::uint8_t lower = 0x80;
  std::uint8_t upper = 0xBF;
  // C0 and C1 would only give overlong two-byte forms, and F5 and above would exceed U+10FFFF, so
  // they are never leads.
  if (b >= 0xC2 && b <= 0xDF) {
    needed = 1;
    cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    // E0 needs A0 or more to rule out overlong forms; ED stops at 9F to rule out the surrogates
    // D800 to DFFF. F0 and F4 do the same for the four-byte range.
    if (b == 0xE0) lower = 0xA0;
    if (b == 0xED) upper = 0x9F;
    needed = 2;
    cp = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    if (b == 0xF0) lower = 0x90;
    if (b == 0xF4) upper = 0x8F;
    needed = 3;
    cp = b & 0x07;
  } else {
    return {kReplacement, 1, false};
  }
  std::size_t used = 1;
  for (std::size_t k = 0; k < needed; ++k) {
    if (i + used >= bytes.size()) return {kReplacement, used, false};
    const auto c = static_cast<std::uint8_t>(bytes[i + used]);
    // The bad byte is not counted: for E2 41, U+FFFD is returned with used 1, and "A" is decoded
    // on the next step.
    if (c < lower || c > upper) return {kReplacement, used, false};
    lower = 0x80;
    upper = 0xBF;
    cp = (cp << 6) | (c & 0x3F);
    ++used;
  }
  return {cp, used, true};
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<std::uint8_t>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const Utf8Step s = utf8_step(bytes, i);
    if (!s.ok) return false;
    i += s.used;
  }
  return true;
}

std::string utf8_with_replacement(std::string_view bytes) {
  // Valid input is copied whole, with no per-character re-encoding.
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t i = 0;
  while (i < bytes.size()) {
    const Utf8Step s = utf8_step(bytes, i);
    append_utf8(out, s.cp);
    i += s.used;
  }
  return out;
}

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

// Invalid input would not fail here; each bad sequence simply becomes U+FFFD.
std::u32string utf8_to_utf32(std::string_view valid_utf8) {
  std::u32string out;
  out.reserve(valid_utf8.size());
  std::size_t i = 0;
  while (i < valid_utf8.size()) {
    const Utf8Step s = utf8_step(valid_utf8, i);
    out += s.cp;
    i += s.used;
  }
  return out;
}

std::string utf32_to_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char32_t cp : text) append_utf8(out, cp);
  return out;
}

}  // namespace tavrin
