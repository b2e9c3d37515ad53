/*
 * Converts a label between code points and Punycode. The encoder copies the ASCII code points and
 * adds "-" when there are any. It then takes the other code points in ascending order and writes,
 * for each, the step count since the previous insertion as a base-36 variable-length integer. The
 * digit thresholds of that integer follow a bias, which adapt recomputes after every code point.
 * The decoder reads the same integers and inserts each code point where it belongs. Both return
 * none on 32-bit overflow.
 */
#include "url/punycode.h"

#include <cstdint>
#include <limits>

namespace tavrin::url {
namespace {

constexpr std::uint32_t kBase = 36;
constexpr std::uint32_t kTMin = 1;
constexpr std::uint32_t kTMax = 26;
constexpr std::uint32_t kSkew = 38;
constexpr std::uint32_t kDamp = 700;
constexpr std::uint32_t kInitialBias = 72;
constexpr std::uint32_t kInitialN = 128;
constexpr std::uint32_t kMaxInt = std::numeric_limits<std::uint32_t>::max();

// For adapt(1400, 1, true): 1400 / 700 = 2, and 2 + 2 / 1 = 4. That is not above 455, so the
// result is 36 * 4 / (4 + 38) = 3.
std::uint32_t adapt(std::uint32_t delta, std::uint32_t num_points, bool first_time) {
  delta = first_time ? delta / kDamp : delta / 2;
  delta += delta / num_points;
  std::uint32_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

// With bias 72: k 36 gives 1, k 80 gives 8, and k 108 gives 26.
std::uint32_t threshold(std::uint32_t k, std::uint32_t bias) {
  if (k <= bias) return kTMin;
  if (k >= bias + kTMax) return kTMax;
  return k - bias;
}

// Digits 0 to 25 are "a" to "z" and 26 to 35 are "0" to "9". decode_digit reverses this and also
// accepts upper case.
char encode_digit(std::uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

std::optional<std::uint32_t> decode_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0' + 26);
  if (c >= 'a' && c <= 'z') return static_cast<std::uint32_t>(c - 'a');
  if (c >= 'A' && c <= 'Z') return static_cast<std::uint32_t>(c - 'A');
  return std::nullopt;
}

}  // namespace

std::optional<std::string> punycode_encode(std::u32string_view input) {
  std::string output;
  for (const char32_t c : input) {
    if (c < 0x80) output += static_cast<char>(c);
  }
  const auto b = static_cast<std::uint32_t>(output.size());
  std::uint32_t h = b;
  if (b > 0) output += '-';
  std::uint32_t n = kInitialN;
  std::uint32_t delta = 0;
  std::uint32_t bias = kInitialBias;
  // For "ü" alone: there is no ASCII, so no "-". delta = (252 - 128) * 1 = 124. With t = 1, the
  // first digit is 1 + 123 % 35 = 19, "t", and q becomes 3. The next digit is 1 + 2 % 35 = 3, "d",
  // and q becomes 0. At k 108, t is 26, so 0 ends the integer as "a", giving "tda".
  while (h < input.size()) {
    std::uint32_t m = kMaxInt;
    for (const char32_t c : input) {
      if (c >= n && c < m) m = c;
    }
    if (m - n > (kMaxInt - delta) / (h + 1)) return std::nullopt;
    delta += (m - n) * (h + 1);
    n = m;
    for (const char32_t c : input) {
      // Each smaller code point is already placed, so it counts as one step of the position count.
      if (c < n) {
        if (delta == kMaxInt) return std::nullopt;
        ++delta;
      }
      if (c == n) {
        std::uint32_t q = delta;
        for (std::uint32_t k = kBase;; k += kBase) {
          const std::uint32_t t = threshold(k, bias);
          if (q < t) break;
          output += encode_digit(t + (q - t) % (kBase - t));
          q = (q - t) / (kBase - t);
        }
        output += encode_digit(q);
        // The damped first adaptation applies only while h still equals b, that is, for the first
        // non-ASCII code point.
        bias = adapt(delta, h + 1, h == b);
        delta = 0;
        ++h;
      }
    }
    ++delta;
    ++n;
  }
  return output;
}

std::optional<std::u32string> punycode_decode(std::string_view input) {
  std::u32string output;
  const std::size_t delimiter = input.rfind('-');
  std::size_t in = 0;
  // A "-" at index 0 copies nothing and is not skipped. It is then read as a digit and fails.
  if (delimiter != std::string_view::npos && delimiter > 0) {
    for (std::size_t j = 0; j < delimiter; ++j) {
      const auto c = static_cast<unsigned char>(input[j]);
      if (c >= 0x80) return std::nullopt;
      output += static_cast<char32_t>(c);
    }
    in = delimiter + 1;
  }
  std::uint32_t n = kInitialN;
  std::uint32_t i = 0;
  std::uint32_t bias = kInitialBias;
  while (in < input.size()) {
    const std::uint32_t old_i = i;
    std::uint32_t w = 1;
    for (std::uint32_t k = kBase;; k += kBase) {
      if (in >= input.size()) return std::nullopt;
      const auto digit = decode_digit(input[in++]);
      if (!digit) return std::nullopt;
      if (*digit > (kMaxInt - i) / w) return std::nullopt;
      i += *digit * w;
      const std::uint32_t t = threshold(k, bias);
      // A digit below the threshold is the last digit of the integer.
      if (*digit < t) break;
      if (w > kMaxInt / (kBase - t)) return std::nullopt;
      w *= kBase - t;
    }
    const auto count = static_cast<std::uint32_t>(output.size() + 1);
    bias = adapt(i - old_i, count, old_i == 0);
    if (i / count > kMaxInt - n) return std::nullopt;
    // i carries both how far n moves (i / count) and the insertion index (i % count). For "tda", i
    // = 124 and count = 1, so n = 252 is inserted at index 0.
    n += i / count;
    i %= count;
    // A value under 0x80 would have been copied rather than encoded, so it is refused, along with
    // surrogates and values above U+10FFFF.
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF) || n < 0x80) return std::nullopt;
    output.insert(output.begin() + i, static_cast<char32_t>(n));
    ++i;
  }
  return output;
}

}  // namespace tavrin::url
