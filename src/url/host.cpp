/*
 * Turns the raw host text of an authority into its serialized form, of one of four kinds.
 * parse_host picks the route. Bracketed text goes through parse_ipv6 and serialize_ipv6. Hosts of
 * non-special URLs become opaque hosts, which are only checked and percent-encoded. Anything else
 * becomes a domain through domain_of. A domain whose last label looks numeric is then reread by
 * parse_ipv4 and written back by serialize_ipv4. Every route writes into the caller's string, so
 * on failure out may hold partial text.
 */
#include "url/host.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "url/byte_set.h"
#include "url/idna.h"
#include "url/percent_encoding.h"
#include "util/utf8.h"

namespace tavrin::url {
namespace {

// Error texts have static storage, so callers may keep the returned pointers.
constexpr char kBadHost[] = "invalid URL: bad host";
constexpr char kBadIPv4[] = "invalid URL: bad IPv4 address";
constexpr char kBadIPv6[] = "invalid URL: bad IPv6 address";

// Forbidden host code points: the listed ASCII bytes, plus NUL, which is set separately.
constexpr ByteSet forbidden_host_set() {
  ByteSet set = byte_set("\t\n\r #/:<>?@[\\]^|");
  set[0] = true;
  return set;
}

constexpr ByteSet kForbiddenHost = forbidden_host_set();

// Adds every C0 control, '%' and DEL to the host set. Bytes from 0x80 up are left out, since
// domain_of checks this set only on plain ASCII input or on domain_to_ascii's output.
constexpr ByteSet forbidden_domain_set() {
  ByteSet set = kForbiddenHost;
  for (int b = 0; b < 0x20; ++b) set[b] = true;
  set['%'] = true;
  set[0x7F] = true;
  return set;
}

constexpr ByteSet kForbiddenDomain = forbidden_domain_set();

// A fixed error text, kept as a pointer.
Unexpected<const char*> fail(const char* text) { return {text}; }

bool has_any(std::string_view s, const ByteSet& set) { return find_first(s, set) != s.size(); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Either case is accepted. The -1 lets both the IPv4 and the IPv6 parser stop or fail on a non-hex
// byte.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The IPv4 number parser. Values are saturated above 2^40, which is beyond every limit the IPv4
// parser tests, so arbitrarily long numbers still compare correctly.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  int radix = 10;
  // "0x" or "0X" selects hex, and a leading 0 in a longer number selects octal: "0x7f" gives 127,
  // "010" gives 8, and a lone "0" stays decimal. A bare prefix such as "0x" leaves nothing and
  // reads as 0.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  if (input.empty()) return 0;
  constexpr std::uint64_t kCap = std::uint64_t{1} << 40;
  std::uint64_t value = 0;
  for (const char c : input) {
    int d = -1;
    if (radix == 16) {
      d = hex_digit(c);
    } else if (c >= '0' && c < static_cast<char>('0' + radix)) {
      d = c - '0';
    }
    if (d < 0) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    // Clamping keeps the arithmetic from overflowing. A clamped value sits at 2^40, above the
    // largest limit parse_ipv4 tests (2^32), so it is still rejected.
    if (value > kCap) value = kCap;
  }
  return value;
}

// The last label, or the one before it when the last is empty, is a number.
bool ends_in_a_number(std::string_view input) {
  // One trailing dot is dropped first, so "a.1." tests "1". With no dot, rfind gives npos, and
  // npos + 1 wraps to 0, which takes the whole input as the label.
  if (input.empty()) return false;
  if (input.back() == '.') input.remove_suffix(1);
  const std::string_view last = input.substr(input.rfind('.') + 1);
  bool all_digits = !last.empty();
  for (const char c : last) all_digits = all_digits && is_digit(c);
  // Labels of plain digits are decided without parsing. A label like "0x1f" also counts, because
  // the IPv4 number parser accepts it, while "0xg" leaves the host a domain.
  if (all_digits) return true;
  return parse_ipv4_number(last).has_value();
}

// Opaque hosts are neither lower-cased nor sent through IDNA. '%' is allowed, and the text is kept
// apart from percent-encoding with the C0 control set.
Result<HostKind, const char*> parse_opaque_host(std::string_view input, std::string& out) {
  if (has_any(input, kForbiddenHost)) return fail(kBadHost);
  out.clear();
  percent_encode_append(out, input, EncodeSet::kC0Control);
  return HostKind::kOpaque;
}

// Splits at dots into one to four numbers. The trim keeps "1.2.3.4." at four parts, while a lone
// "." is left for the number parser to reject as empty.
std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  // An empty last part goes when there are others.
  if (input.size() > 1 && input.back() == '.') input.remove_suffix(1);
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  for (std::size_t start = 0;;) {
    // A fifth part fails here, before it is parsed.
    if (count == numbers.size()) return std::nullopt;
    const std::size_t dot = input.find('.', start);
    // With no dot left, dot - start is huge and substr takes the rest. An empty part between two
    // dots fails in the number parser.
    const auto n = parse_ipv4_number(input.substr(start, dot - start));
    if (!n) return std::nullopt;
    numbers[count++] = *n;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last number fills every byte the others leave, so it must be below 256^(5 - count). For
  // "192.168.1" the limit is 2^16, and 192<<24 | 168<<16 | 1 is 192.168.0.1. A single part may use
  // all 32 bits.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - count));
  if (numbers[count - 1] >= limit) return std::nullopt;
  std::uint64_t ipv4 = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const std::size_t n = input.size();
  auto at = [&](std::size_t i) -> char { return i < n ? input[i] : '\0'; };

  // A leading ':' must come as "::". It counts as one piece, so compress becomes 1.
  if (at(p) == ':' && p < n) {
    if (at(p + 1) != ':' || p + 1 >= n) return std::nullopt;
    p += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (p < n) {
    if (piece_index == 8) return std::nullopt;
    if (input[p] == ':') {
      if (compress) return std::nullopt;
      ++p;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // At most four hex digits are read per piece. A fifth is left in place and fails at the
    // separator check below.
    while (length < 4 && p < n && hex_digit(input[p]) >= 0) {
      value = value * 0x10 + static_cast<unsigned>(hex_digit(input[p]));
      ++p;
      ++length;
    }
    // A dot after the digits starts a dotted IPv4 tail. The digits just read are reread as
    // decimal, and the tail needs two free pieces, hence piece_index at most 6.
    if (p < n && input[p] == '.') {
      if (length == 0) return std::nullopt;
      p -= length;
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (p < n) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (input[p] == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        // Each of the four numbers needs a digit, may not have a leading zero ("01" fails) and may
        // not pass 255. Two numbers fill one piece, the high byte first.
        if (p >= n || !is_digit(input[p])) return std::nullopt;
        while (p < n && is_digit(input[p])) {
          const int number = input[p] - '0';
          if (ipv4_piece < 0) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[piece_index] =
            static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    // A single ':' separates pieces but may not end the text. Any other byte after a piece fails.
    if (p < n && input[p] == ':') {
      ++p;
      if (p >= n) return std::nullopt;
    } else if (p < n) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  // Pieces written after compress move to the end. For "1::2", 1 lands in piece 0 and the second
  // ':' sets compress to 2. Then 2 lands in piece 2, leaving piece_index at 3. One swap moves it
  // to piece 7, giving 1:0:0:0:0:0:0:2. Without "::", exactly eight pieces are needed.
  if (compress) {
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

void serialize_ipv4(std::uint32_t address, std::string& out) {
  out.clear();
  for (int i = 3; i >= 0; --i) {
    const unsigned byte = (address >> (8 * i)) & 0xFF;
    if (byte >= 100) out += static_cast<char>('0' + byte / 100);
    if (byte >= 10) out += static_cast<char>('0' + byte / 10 % 10);
    out += static_cast<char>('0' + byte % 10);
    if (i != 0) out += '.';
  }
}

void serialize_ipv6(const std::array<std::uint16_t, 8>& address, std::string& out) {
  // The first longest run of two or more zero pieces becomes "::".
  std::optional<std::size_t> compress;
  // Because best starts at 1, a single zero piece is never compressed. The strict > keeps the
  // first of two equal runs.
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHexLower[] = "0123456789abcdef";
  out.assign(1, '[');
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    // The previous piece has already written its ':', so a run in the middle adds one more, while
    // a run at the start needs both. ignore0 then skips the run, which is maximal and so ends at a
    // nonzero piece. [1,0,0,0,0,0,0,2] gives "[1::2]", and a trailing run gives "[1::]".
    if (compress && *compress == i) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    const std::uint16_t v = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned d = (v >> shift) & 0xF;
      if (d != 0 || started || shift == 0) {
        out += kHexLower[d];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  out += ']';
}

// What a byte of a domain that is plain ASCII does: stays, is lower-cased, or sends the domain
// through percent-decoding and domain to ASCII; and whether it is a forbidden domain code point.
constexpr std::uint8_t kUpper = 1;
constexpr std::uint8_t kDecode = 2;
constexpr std::uint8_t kForbidden = 4;

// Later loops override earlier ones. '%' is a forbidden domain code point but is marked kDecode,
// so it is rejected only if it survives percent-decoding.
constexpr std::array<std::uint8_t, 256> kDomainBytes = [] {
  std::array<std::uint8_t, 256> roles{};
  for (int b = 'A'; b <= 'Z'; ++b) roles[b] = kUpper;
  for (int b = 0; b < 256; ++b)
    if (kForbiddenDomain[b]) roles[b] = kForbidden;
  roles['%'] = kDecode;
  for (int b = 0x80; b < 0x100; ++b) roles[b] = kDecode;
  return roles;
}();

// Percent-decoded, UTF-8 repaired and put through domain to ASCII into out. Without "%" or
// non-ASCII bytes the first two change nothing and the last only lower-cases, which is done here
// in the one pass that also finds forbidden code points; false for a domain that is not valid.
bool domain_of(std::string_view input, std::string& out) {
  // The lower-cased copy is written while input is read, which is why the two may not share
  // storage. seen collects every role met.
  out.resize(input.size());
  char* to = out.data();
  std::uint8_t seen = 0;
  for (const char c : input) {
    const std::uint8_t role = kDomainBytes[static_cast<unsigned char>(c)];
    seen |= role;
    *to++ = static_cast<char>(role == kUpper ? c + ('a' - 'A') : c);
  }
  // Without kDecode bytes the copy is final, and only forbidden bytes reject it. Otherwise the
  // copy is replaced by the full conversion: "EX%41MPLE" decodes to "EXAMPLE" and comes back as
  // "example".
  if ((seen & kDecode) == 0) return (seen & kForbidden) == 0;
  auto ascii = domain_to_ascii(utf8_with_replacement(percent_decode(input)), false);
  if (!ascii || has_any(*ascii, kForbiddenDomain)) return false;
  out = std::move(*ascii);
  return true;
}

}  // namespace

Result<HostKind, const char*> parse_host(std::string_view input, bool is_opaque, std::string& out) {
  if (!input.empty() && input.front() == '[') {
    // A leading '[' commits to IPv6, so "[::1" without its closing bracket fails as IPv6 rather
    // than being tried as a domain.
    if (input.size() < 2 || input.back() != ']') return fail(kBadIPv6);
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return fail(kBadIPv6);
    serialize_ipv6(*address, out);
    return HostKind::kIPv6;
  }
  if (is_opaque) return parse_opaque_host(input, out);
  if (!domain_of(input, out)) return fail(kBadHost);
  if (ends_in_a_number(out)) {
    const auto ipv4 = parse_ipv4(out);
    if (!ipv4) return fail(kBadIPv4);
    serialize_ipv4(*ipv4, out);
    return HostKind::kIPv4;
  }
  return HostKind::kDomain;
}

}  // namespace tavrin::url
