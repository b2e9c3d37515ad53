#include "url/idna.h"

#include <idn2.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "url/idna_table.h"
#include "url/punycode.h"
#include "url/utf8.h"

namespace tavrin::url {
namespace {

constexpr char kInvalidDomain[] = "invalid domain";
// Bounds the nested runs below (long labels piece by piece, decoded A-labels checked again).
constexpr int kMaxDepth = 6;
constexpr char32_t kHebrewAlef = 0x05D0;  // Bidi class R

struct Idn2Free {
  void operator()(std::uint8_t* p) const { idn2_free(p); }
};

struct Lookup {
  int rc;
  std::string out;
};

// libidn2's UTS #46 lookup: mapping, NFC and its label tests. Its A-label round trip is off
// because its Punycode decoder refuses the non-LDH ASCII that UTS #46 keeps without STD3 rules;
// "xn--" labels are checked here instead.
Lookup idn2_lookup(const std::string& label) {
  std::uint8_t* raw = nullptr;
  const int rc = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(label.c_str()), &raw,
                                IDN2_NONTRANSITIONAL | IDN2_NO_ALABEL_ROUNDTRIP);
  const std::unique_ptr<std::uint8_t, Idn2Free> owned(raw);
  Lookup r{rc, {}};
  if (rc == IDN2_OK && owned) r.out = reinterpret_cast<const char*>(owned.get());
  return r;
}

int lookup_rc(std::u32string_view label) { return idn2_lookup(utf32_to_utf8(label)).rc; }

template <class S>
bool is_ascii(const S& s) {
  for (const auto c : s) {
    if (static_cast<std::uint32_t>(c) >= 0x80) return false;
  }
  return true;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

template <class S>
bool starts_with_xn(const S& s) {
  return s.size() >= 4 && (s[0] == 'x' || s[0] == 'X') && (s[1] == 'n' || s[1] == 'N') &&
         s[2] == '-' && s[3] == '-';
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) break;
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
  parts.push_back(s.substr(start));
  return parts;
}

// Labels of a UTF-8 domain, split at U+002E and at the three code points that map to it
// (U+3002, U+FF0E, U+FF61), as UTS #46 splits after mapping.
std::vector<std::string> split_labels(std::string_view domain) {
  static constexpr std::string_view kStops[] = {"\xE3\x80\x82", "\xEF\xBC\x8E", "\xEF\xBD\xA1"};
  std::vector<std::string> labels(1);
  for (std::size_t i = 0; i < domain.size();) {
    if (domain[i] == '.') {
      labels.emplace_back();
      ++i;
      continue;
    }
    bool stop = false;
    for (const std::string_view s : kStops) {
      if (domain.substr(i, s.size()) == s) {
        stop = true;
        i += s.size();
        break;
      }
    }
    if (stop) {
      labels.emplace_back();
    } else {
      labels.back() += domain[i++];
    }
  }
  return labels;
}

// Stand-ins: hyphens (libidn2 always tests their places) and the code points of idna_table.h
// (libidn2 refuses them) are replaced for libidn2's run by placeholders that behave the same in
// every test that is left: valid, NFC-inert starters, non-joining, and alike to the Bidi rule
// (RFC 5893 treats ES, CS, ET and ON the same: allowed inside any label, at neither end). Each
// kind has two placeholders; the places where the two runs differ are the stand-ins, in input
// order.
struct Placeholders {
  char32_t first;
  char32_t second;
};
constexpr Placeholders kNeutralPlaceholders{0x02B9, 0x02BA};  // modifier letter (double) prime
constexpr Placeholders kLetterPlaceholders{0x4E00, 0x4E8C};   // CJK ideographs one, two
constexpr Placeholders kDigitPlaceholders{U'0', U'1'};

const Placeholders& placeholders(Stand kind) {
  switch (kind) {
    case Stand::kLetter:
      return kLetterPlaceholders;
    case Stand::kDigit:
      return kDigitPlaceholders;
    case Stand::kNeutral:
      break;
  }
  return kNeutralPlaceholders;
}

bool is_hyphen_like(char32_t c) { return c == U'-' || c == 0xFE63 || c == 0xFF0D; }

struct StandIn {
  char32_t mapped;  // what UTS #46 maps the code point to
  Stand kind;
};

bool is_mark(char32_t c);

// solidus_follows: U+0338 stands among the marks after c. It is the one mark that composes with
// code points of the table (U+2203 and U+0338 give U+2204); then libidn2 has to see them.
std::optional<StandIn> stand_in_for(char32_t c, bool solidus_follows) {
  if (is_hyphen_like(c)) return StandIn{U'-', Stand::kNeutral};
  if (c < 0x80) return std::nullopt;
  const StandInRange* r = find_stand_in_range(c);
  if (!r || (r->composes && solidus_follows)) return std::nullopt;
  return StandIn{c, r->kind};
}

bool solidus_in_marks_after(std::u32string_view label, std::size_t i) {
  for (std::size_t j = i + 1; j < label.size() && label[j] >= 0x80; ++j) {
    if (label[j] == 0x0338) return true;
    if (!is_mark(label[j])) break;
  }
  return false;
}

// The label with every stand-in replaced by the first (or second) placeholder of its kind.
std::u32string with_placeholders(std::u32string_view label, bool second,
                                 std::vector<StandIn>* stand_ins = nullptr) {
  std::u32string out(label);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto s = stand_in_for(label[i], solidus_in_marks_after(label, i));
    if (!s) continue;
    const Placeholders& p = placeholders(s->kind);
    out[i] = second ? p.second : p.first;
    if (stand_ins) stand_ins->push_back(*s);
  }
  return out;
}

// Bidi classes, asked of libidn2 with small probe labels: it applies the Bidi rule to labels that
// hold R, AL or AN only, and then tests rules 1 and 2 and the end of the label.
bool is_rtl_label(std::u32string_view label) {
  // "a" (class L) in front fails exactly the labels holding R, AL or AN.
  if (is_ascii(label)) return false;
  return lookup_rc(U"a" + with_placeholders(label, false)) == IDN2_BIDI;
}

std::optional<Stand> stand_in_kind(char32_t c) {
  const auto s = stand_in_for(c, false);
  if (!s) return std::nullopt;
  return s->kind;
}

bool is_rtl_char(char32_t c) {  // R, AL or AN
  if (c < 0x80 || stand_in_kind(c)) return false;
  return lookup_rc(std::u32string{U'a', c}) == IDN2_BIDI;
}

bool is_bidi_an(char32_t c) {  // alone, AN breaks rule 1; R and AL do not
  return is_rtl_char(c) && lookup_rc(std::u32string(1, c)) == IDN2_BIDI;
}

bool is_mark(char32_t c) {
  if (c < 0x80 || stand_in_kind(c)) return false;
  return lookup_rc(std::u32string(1, c)) == IDN2_LEADING_COMBINING;
}

// Between two Hebrew letters, only a code point of class L breaks rule 2.
bool is_bidi_l(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (const auto kind = stand_in_kind(c)) return *kind == Stand::kLetter;
  return lookup_rc(std::u32string{kHebrewAlef, c, kHebrewAlef}) == IDN2_BIDI;
}

bool is_bidi_nsm(char32_t c) { return is_mark(c) && !is_bidi_l(c); }

// After a Hebrew letter at the end of a label, only R, AL, AN, EN and NSM pass.
bool is_bidi_en(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  if (const auto kind = stand_in_kind(c)) return *kind == Stand::kDigit;
  return !is_rtl_char(c) && !is_mark(c) && lookup_rc(std::u32string{kHebrewAlef, c}) == IDN2_OK;
}

// The last code point that is not NSM (the label's first one stays).
char32_t last_but_nsm(std::u32string_view label) {
  std::size_t end = label.size();
  while (end > 1 && is_bidi_nsm(label[end - 1])) --end;
  return label[end - 1];
}

// RFC 5893 rules 3 and 4 for an RTL label, which libidn2 does not apply in full; it has tested
// rules 1 and 2 already.
bool rtl_label_ok(std::u32string_view label) {
  const char32_t last = last_but_nsm(label);
  if (!is_rtl_char(last) && !is_bidi_en(last)) return false;
  bool en = false;
  bool an = false;
  for (const char32_t c : label) {
    en = en || is_bidi_en(c);
    an = an || is_bidi_an(c);
  }
  return !(en && an);
}

// RFC 5893 rules 1, 5 and 6 for a label without R, AL and AN in a Bidi domain name. Rule 5 holds
// already: the classes it leaves out are disallowed in IDNA.
bool ltr_label_ok(std::u32string_view label) {
  if (!is_bidi_l(label.front())) return false;
  const char32_t last = last_but_nsm(label);
  return is_bidi_l(last) || is_bidi_en(last);
}

bool bidi_ok(const std::vector<std::u32string>& labels) {
  std::vector<bool> rtl(labels.size(), false);
  bool bidi_domain = false;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    rtl[i] = is_rtl_label(labels[i]);
    if (rtl[i] && !rtl_label_ok(labels[i])) return false;
    bidi_domain = bidi_domain || rtl[i];
  }
  if (!bidi_domain) return true;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (!rtl[i] && !labels[i].empty() && !ltr_label_ok(labels[i])) return false;
  }
  return true;
}

Result<std::string, std::string> process_label(const std::string& label, int depth);

// A decoded A-label must be non-empty, not all ASCII, not itself begin with "xn--", and be in
// its processed form already (so only valid code points, NFC, and the label tests pass).
bool is_processed_ulabel(std::u32string_view u, int depth) {
  if (u.empty() || is_ascii(u) || starts_with_xn(u)) return false;
  const std::string text = utf32_to_utf8(u);
  const auto processed = process_label(text, depth + 1);
  return processed && *processed == text;
}

// libidn2's output back in Unicode. Its A-labels are its own encodings of U-labels: it passes an
// A-label through only when the mapped label is one, which cannot happen here because every
// hyphen (and so every "xn--") is a stand-in by then.
Result<std::string, std::string> decode_output(std::string_view out) {
  std::string result;
  bool first = true;
  for (const std::string_view part : split_dots(out)) {
    if (!first) result += '.';
    first = false;
    if (!starts_with_xn(part)) {
      result += ascii_lower(part);
      continue;
    }
    const auto u = punycode_decode(ascii_lower(part.substr(4)));
    if (!u || u->empty() || is_ascii(*u)) return unexpected(kInvalidDomain);
    result += utf32_to_utf8(*u);
  }
  return result;
}

// Starters that NFC never composes with what stands before them and that libidn2 takes: ASCII
// letters and digits, the placeholders, CJK unified ideographs.
bool is_split_point(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == kNeutralPlaceholders.first || c == kNeutralPlaceholders.second ||
         (c >= 0x4E00 && c <= 0x9FFF);
}

// One libidn2 run over a label without stand-ins. libidn2 refuses labels whose A-label would pass
// 63 bytes, after all its other tests passed. Mapping and NFC never reach across a split point,
// so the label is then processed piece by piece. A piece can still fail a test that the whole
// label passed (an RTL piece that starts with a digit), which fails the label: a needless
// refusal, never a wrong pass.
Result<std::string, std::string> lookup_label(std::u32string_view label, int depth) {
  if (depth > kMaxDepth) return unexpected(kInvalidDomain);
  const Lookup r = idn2_lookup(utf32_to_utf8(label));
  if (r.rc == IDN2_OK) return decode_output(r.out);
  if (r.rc != IDN2_PUNYCODE_BIG_OUTPUT && r.rc != IDN2_TOO_BIG_LABEL) {
    return unexpected(kInvalidDomain);
  }
  std::vector<std::u32string> pieces(1);
  for (std::size_t i = 0; i < label.size(); ++i) {
    if (i > 0 && is_split_point(label[i])) pieces.emplace_back();
    pieces.back() += label[i];
  }
  if (pieces.size() < 2) return unexpected(kInvalidDomain);
  std::string result;
  for (const std::u32string& piece : pieces) {
    const auto p = lookup_label(piece, depth + 1);
    if (!p) return unexpected(kInvalidDomain);
    result += *p;
  }
  return result;
}

// UTS #46 processing of one label (mapping, NFC, validity) without the hyphen tests and the DNS
// lengths. The result is in Unicode; mapping can put dots in it.
Result<std::string, std::string> process_label(const std::string& label, int depth) {
  if (label.empty()) return std::string();
  if (depth > kMaxDepth || label.find('\0') != std::string::npos) {
    return unexpected(kInvalidDomain);
  }
  // Composed first, so that the composite can have a stand-in.
  std::u32string u;
  for (const char32_t c : utf8_to_utf32(label)) {
    const char32_t composite = c == 0x0338 && !u.empty() ? compose_with_solidus(u.back()) : 0;
    if (composite) {
      u.back() = composite;
    } else {
      u += c;
    }
  }
  std::vector<StandIn> stand_ins;
  const std::u32string first = with_placeholders(u, false, &stand_ins);
  if (stand_ins.empty()) return lookup_label(u, depth);
  const auto a = lookup_label(first, depth);
  const auto b = lookup_label(with_placeholders(u, true), depth);
  if (!a || !b) return unexpected(kInvalidDomain);
  std::u32string result = utf8_to_utf32(*a);
  const std::u32string other = utf8_to_utf32(*b);
  if (result.size() != other.size()) return unexpected(kInvalidDomain);
  std::size_t next = 0;
  for (std::size_t i = 0; i < result.size(); ++i) {
    if (result[i] == other[i]) continue;
    if (next == stand_ins.size()) return unexpected(kInvalidDomain);
    const Placeholders& p = placeholders(stand_ins[next].kind);
    if (result[i] != p.first || other[i] != p.second) return unexpected(kInvalidDomain);
    result[i] = stand_ins[next++].mapped;
  }
  if (next != stand_ins.size()) return unexpected(kInvalidDomain);
  return utf32_to_utf8(result);
}

// After mapping, ASCII must be LDH; U+2260, U+226E and U+226F hold "=", "<" and ">" in their
// decompositions and count as those.
bool is_std3_ok(std::u32string_view label) {
  for (const char32_t c : label) {
    if (c == 0x2260 || c == 0x226E || c == 0x226F) return false;
    if (c >= 0x80) continue;
    const bool ldh = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ldh) return false;
  }
  return true;
}

bool dns_length_ok(std::string_view ascii) {
  if (!ascii.empty() && ascii.back() == '.') ascii.remove_suffix(1);  // the root label
  if (ascii.empty() || ascii.size() > 253) return false;
  for (const std::string_view label : split_dots(ascii)) {
    if (label.empty() || label.size() > 63) return false;
  }
  return true;
}

}  // namespace

Result<std::string, std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
  if (!be_strict && is_ascii(domain)) {
    bool has_alabel = false;
    for (const std::string_view label : split_dots(domain)) {
      has_alabel = has_alabel || starts_with_xn(label);
    }
    if (!has_alabel) {
      if (domain.empty()) return unexpected(kInvalidDomain);
      return ascii_lower(domain);
    }
  }

  // After mapping, a label that begins with "xn--" is an A-label: ASCII, decoding to a label
  // that is in its processed form.
  std::vector<std::u32string> labels;
  const auto add_label = [&labels](std::string_view processed) {
    if (!starts_with_xn(processed)) {
      labels.push_back(utf8_to_utf32(processed));
      return true;
    }
    if (!is_ascii(processed)) return false;
    const auto u = punycode_decode(ascii_lower(processed.substr(4)));
    if (!u || !is_processed_ulabel(*u, 0)) return false;
    labels.push_back(*u);
    return true;
  };
  for (const std::string& label : split_labels(utf8_with_replacement(domain))) {
    if (is_ascii(label)) {
      if (!add_label(ascii_lower(label))) return unexpected(kInvalidDomain);
      continue;
    }
    const auto processed = process_label(label, 0);
    if (!processed) return unexpected(kInvalidDomain);
    for (const std::string_view part : split_dots(*processed)) {
      if (!add_label(part)) return unexpected(kInvalidDomain);
    }
  }

  if (be_strict) {
    for (const std::u32string& label : labels) {
      if (!is_std3_ok(label)) return unexpected(kInvalidDomain);
    }
  }
  if (!bidi_ok(labels)) return unexpected(kInvalidDomain);

  std::string out;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) out += '.';
    if (is_ascii(labels[i])) {
      out += utf32_to_utf8(labels[i]);
      continue;
    }
    const auto encoded = punycode_encode(labels[i]);
    if (!encoded) return unexpected(kInvalidDomain);
    out += "xn--" + *encoded;
  }
  if (be_strict && !dns_length_ok(out)) return unexpected(kInvalidDomain);
  if (out.empty()) return unexpected(kInvalidDomain);
  return out;
}

}  // namespace tavrin::url
