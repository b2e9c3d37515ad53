/*
 * Implements a strict JSON pull reader over a string_view: callers peek at the next kind, then
 * call the matching read or begin function, and pos_ moves only past what was accepted. Objects
 * and arrays keep two pieces of state in step, a depth counter checked against max_depth and a
 * first_ flag per open container that decides whether a comma must come next; the closing brace or
 * bracket pops both. Errors carry the line and column of the current position or of the last
 * value's start. read_members and the read_into overloads read an object into variables from a
 * table of members.
 */
#include "util/json_reader.h"

#include <charconv>
#include <clocale>
#include <cstdlib>
#include <set>

#include "util/utf8.h"

namespace tavrin::json {
namespace {

// Only the four characters JSON allows between tokens; anything else stops the skip.
bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Length of the valid UTF-8 sequence at s[i], or 0.
std::size_t utf8_length(std::string_view s, std::size_t i) {
  const Utf8Step step = utf8_step(s, i);
  return step.ok ? step.used : 0;
}

}  // namespace

std::string Error::text() const {
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// A value above the uint64 range, such as "18446744073709551616", makes from_chars fail, so none
// is given.
std::optional<std::uint64_t> Number::as_u64() const {
  if (!integral || negative) return std::nullopt;
  std::uint64_t v = 0;
  const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return v;
}

double Number::as_double() const {
  const char* const first = text.data();
  const char* const last = first + text.size();
  double d = 0;
  const auto [p, ec] = std::from_chars(first, last, d);
  if (ec == std::errc() && p == last) return d;
  // from_chars leaves an out-of-range value unset; the C locale's strtod rounds it.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  return strtod_l(text.c_str(), nullptr, c_locale);
}

Error Reader::error_at(std::size_t pos, std::string message) const {
  Error e{std::move(message), 1, 0};
  const std::size_t end = pos < text_.size() ? pos + 1 : text_.size();
  for (std::size_t i = 0; i < end; ++i) {
    if (text_[i] == '\n') {
      ++e.line;
      e.column = 0;
    } else {
      ++e.column;
    }
  }
  return e;
}

Error Reader::error(std::string message) const { return error_at(pos_, std::move(message)); }
Error Reader::error_at_value(std::string message) const {
  return error_at(value_start_, std::move(message));
}

void Reader::skip_ws() {
  while (!at_end() && is_ws(text_[pos_])) ++pos_;
}

// Decides on the first character alone, so "tru" still reads as True; read_bool and read_null
// check the whole word. A '+' or '.' start is Invalid.
Kind Reader::peek() {
  skip_ws();
  if (at_end()) return Kind::End;
  switch (text_[pos_]) {
    case '{':
      return Kind::Object;
    case '[':
      return Kind::Array;
    case '"':
      return Kind::String;
    case 't':
      return Kind::True;
    case 'f':
      return Kind::False;
    case 'n':
      return Kind::Null;
    default:
      return (text_[pos_] == '-' || is_digit(text_[pos_])) ? Kind::Number : Kind::Invalid;
  }
}

// Reads the next value ahead only to describe it, then puts pos_ back; an object or array is named
// by its kind alone, so nothing nested is read.
std::string Reader::describe_next() {
  const std::size_t saved = pos_;
  std::string what;
  switch (peek()) {
    case Kind::Object:
      what = "map";
      break;
    case Kind::Array:
      what = "sequence";
      break;
    case Kind::True:
      what = "boolean `true`";
      break;
    case Kind::False:
      what = "boolean `false`";
      break;
    case Kind::Null:
      what = "null";
      break;
    case Kind::String: {
      auto s = read_string();
      what = s ? "string \"" + *s + "\"" : "string";
      break;
    }
    case Kind::Number: {
      auto n = read_number();
      what = !n ? "number" : (n->integral ? "integer `" : "floating point `") + n->text + "`";
      break;
    }
    default:
      what = "value";
  }
  pos_ = saved;
  return what;
}

Error invalid_type(Reader& r, std::string_view expected) {
  // At the end of the text an EOF message is given instead of a type error.
  if (r.peek() == Kind::End) return r.error("EOF while parsing a value");
  std::string found = r.describe_next();
  return r.error("invalid type: " + found + ", expected " + std::string(expected));
}

// Copies unescaped bytes only as whole valid UTF-8 sequences and decodes escapes into UTF-8; raw
// bytes below 0x20, newline among them, are refused. Errors sit just past what was accepted.
Res<std::string> Reader::parse_string_body() {
  // pos_ is just after the opening quote.
  std::string out;
  while (true) {
    if (at_end()) return unexpected(error("EOF while parsing a string"));
    const char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      return out;
    }
    if (static_cast<unsigned char>(c) < 0x20)
      return unexpected(error("control character (\\u0000-\\u001F) found while parsing a string"));
    if (c != '\\') {
      const std::size_t n = utf8_length(text_, pos_);
      if (n == 0) return unexpected(error("invalid unicode code point"));
      out.append(text_.substr(pos_, n));
      pos_ += n;
      continue;
    }
    ++pos_;
    if (at_end()) return unexpected(error("EOF while parsing a string"));
    const char e = text_[pos_++];
    switch (e) {
      case '"':
      case '\\':
      case '/':
        out += e;
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        // pos_ advances only when all four digits are hex.
        const auto hex4 = [&]() -> std::optional<char32_t> {
          if (pos_ + 4 > text_.size()) return std::nullopt;
          char32_t v = 0;
          for (int k = 0; k < 4; ++k) {
            const char h = text_[pos_ + k];
            v <<= 4;
            if (is_digit(h)) {
              v |= static_cast<char32_t>(h - '0');
            } else if (h >= 'a' && h <= 'f') {
              v |= static_cast<char32_t>(h - 'a' + 10);
            } else if (h >= 'A' && h <= 'F') {
              v |= static_cast<char32_t>(h - 'A' + 10);
            } else {
              return std::nullopt;
            }
          }
          pos_ += 4;
          return v;
        };
        auto cp = hex4();
        if (!cp) return unexpected(error("invalid escape"));
        // A trailing surrogate with no leading one before it is refused.
        if (*cp >= 0xDC00 && *cp <= 0xDFFF)
          return unexpected(error("lone leading surrogate in hex escape"));
        if (*cp >= 0xD800 && *cp <= 0xDBFF) {
          if (text_.substr(pos_, 2) != "\\u")
            return unexpected(error("unexpected end of hex escape"));
          pos_ += 2;
          auto lo = hex4();
          if (!lo) return unexpected(error("invalid escape"));
          if (*lo < 0xDC00 || *lo > 0xDFFF)
            return unexpected(error("lone leading surrogate in hex escape"));
          *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*lo - 0xDC00);
        }
        append_utf8(out, *cp);
        break;
      }
      default:
        return unexpected(error("invalid escape"));
    }
  }
}

// value_start_ is the opening quote, for error_at_value.
Res<std::string> Reader::read_string() {
  if (peek() != Kind::String) return unexpected(invalid_type(*this, "a string"));
  value_start_ = pos_;
  ++pos_;
  return parse_string_body();
}

// peek has checked only the first letter, so "tru" or "fals" is an ident error here.
Res<bool> Reader::read_bool() {
  const Kind k = peek();
  value_start_ = pos_;
  if (k == Kind::True && text_.substr(pos_, 4) == "true") {
    pos_ += 4;
    return true;
  }
  if (k == Kind::False && text_.substr(pos_, 5) == "false") {
    pos_ += 5;
    return false;
  }
  if (k == Kind::True || k == Kind::False) return unexpected(error("expected ident"));
  return unexpected(invalid_type(*this, "a boolean"));
}

Res<Ok> Reader::read_null() {
  if (peek() != Kind::Null) return unexpected(invalid_type(*this, "null"));
  value_start_ = pos_;
  if (text_.substr(pos_, 4) != "null") return unexpected(error("expected ident"));
  pos_ += 4;
  return Ok{};
}

// Follows the JSON grammar: an optional minus, then 0 alone or digits starting with 1 to 9, then
// an optional fraction and exponent, each needing a digit. "01", "1.", "-" and "1e" are refused;
// "-0.5e+3" is accepted as negative and non-integral, its text kept verbatim.
Res<Number> Reader::read_number() {
  if (peek() != Kind::Number) return unexpected(invalid_type(*this, "a number"));
  value_start_ = pos_;
  const std::size_t start = pos_;
  Number n;
  n.integral = true;
  if (text_[pos_] == '-') {
    n.negative = true;
    ++pos_;
  }
  if (at_end() || !is_digit(text_[pos_])) return unexpected(error("invalid number"));
  if (text_[pos_] == '0') {
    ++pos_;
    if (!at_end() && is_digit(text_[pos_])) return unexpected(error("invalid number"));
  } else {
    while (!at_end() && is_digit(text_[pos_])) ++pos_;
  }
  if (!at_end() && text_[pos_] == '.') {
    n.integral = false;
    ++pos_;
    if (at_end() || !is_digit(text_[pos_])) return unexpected(error("invalid number"));
    while (!at_end() && is_digit(text_[pos_])) ++pos_;
  }
  if (!at_end() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    n.integral = false;
    ++pos_;
    if (!at_end() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (at_end() || !is_digit(text_[pos_])) return unexpected(error("invalid number"));
    while (!at_end() && is_digit(text_[pos_])) ++pos_;
  }
  n.text = std::string(text_.substr(start, pos_ - start));
  return n;
}

// The depth check comes before '{' is consumed, so the error points at the brace that would pass
// max_depth. The new first_ entry starts true so no comma is expected before the first key.
Res<Ok> Reader::begin_object() {
  if (peek() != Kind::Object) return unexpected(invalid_type(*this, "a map"));
  if (depth_ >= max_depth_) return unexpected(error("recursion limit exceeded"));
  value_start_ = pos_;
  ++pos_;
  ++depth_;
  first_.push_back(true);
  return Ok{};
}

// After a key is returned the caller must consume exactly one value before calling again, since
// the next call expects ',' or '}'. The closing brace pops first_ and depth_, undoing
// begin_object. "{,}" reports a non-string key and "{"a":1,}" a trailing comma.
Res<std::optional<std::string>> Reader::next_key() {
  skip_ws();
  if (at_end()) return unexpected(error("EOF while parsing an object"));
  if (text_[pos_] == '}') {
    ++pos_;
    first_.pop_back();
    --depth_;
    return std::optional<std::string>{};
  }
  if (!first_.back()) {
    if (text_[pos_] != ',') return unexpected(error("expected `,` or `}`"));
    ++pos_;
    skip_ws();
    if (!at_end() && text_[pos_] == '}') return unexpected(error("trailing comma"));
  }
  first_.back() = false;
  if (at_end()) return unexpected(error("EOF while parsing an object"));
  if (text_[pos_] != '"') return unexpected(error("key must be a string"));
  ++pos_;
  auto key = parse_string_body();
  if (!key) return unexpected(key.error());
  skip_ws();
  if (at_end()) return unexpected(error("EOF while parsing an object"));
  if (text_[pos_] != ':') return unexpected(error("expected `:`"));
  ++pos_;
  return std::optional<std::string>{std::move(*key)};
}

Res<Ok> Reader::begin_array() {
  if (peek() != Kind::Array) return unexpected(invalid_type(*this, "a sequence"));
  if (depth_ >= max_depth_) return unexpected(error("recursion limit exceeded"));
  value_start_ = pos_;
  ++pos_;
  ++depth_;
  first_.push_back(true);
  return Ok{};
}

// Same rules as next_key for ',' and ']'; after true the caller must read one element before the
// next call.
Res<bool> Reader::has_element() {
  skip_ws();
  if (at_end()) return unexpected(error("EOF while parsing a list"));
  if (text_[pos_] == ']') {
    ++pos_;
    first_.pop_back();
    --depth_;
    return false;
  }
  if (!first_.back()) {
    if (text_[pos_] != ',') return unexpected(error("expected `,` or `]`"));
    ++pos_;
    skip_ws();
    if (!at_end() && text_[pos_] == ']') return unexpected(error("trailing comma"));
  }
  first_.back() = false;
  return true;
}

// Nesting is bounded by begin_object and begin_array.
Res<Ok> Reader::skip_value() {
  // Nested values go through the same begin and next calls, so first_ and depth_ are balanced
  // again when Ok comes back.
  switch (peek()) {
    case Kind::Object: {
      if (auto r = begin_object(); !r) return r;
      while (true) {
        auto k = next_key();
        if (!k) return unexpected(k.error());
        if (!*k) return Ok{};
        if (auto r = skip_value(); !r) return r;
      }
    }
    case Kind::Array: {
      if (auto r = begin_array(); !r) return r;
      while (true) {
        auto more = has_element();
        if (!more) return unexpected(more.error());
        if (!*more) return Ok{};
        if (auto r = skip_value(); !r) return r;
      }
    }
    case Kind::String: {
      auto s = read_string();
      if (!s) return unexpected(s.error());
      return Ok{};
    }
    case Kind::Number: {
      auto n = read_number();
      if (!n) return unexpected(n.error());
      return Ok{};
    }
    case Kind::True:
    case Kind::False: {
      auto b = read_bool();
      if (!b) return unexpected(b.error());
      return Ok{};
    }
    case Kind::Null:
      return read_null();
    case Kind::End:
      return unexpected(error("EOF while parsing a value"));
    default:
      return unexpected(error("expected value"));
  }
}

Res<Ok> Reader::expect_end() {
  skip_ws();
  if (!at_end()) return unexpected(error("trailing characters"));
  return Ok{};
}

// In read_members and object_value the reader then stands after the repeated key's colon.
Error duplicate_member(const Reader& r, std::string_view key) {
  return r.error("duplicate field `" + std::string(key) + "`");
}

// Each key is found by a linear scan of the table; seen marks listed members, and unlisted records
// other keys only to spot their repeats. With members {"a"} and {"a":1,"b":2,"b":3}, Refuse fails
// at the second "b" while RefuseKnown and KeepLast skip both; a second "a" fails under Refuse and
// RefuseKnown and is read again under KeepLast.
Res<Ok> read_members(Reader& r, std::span<const Member> members, Repeated repeated) {
  if (auto ok = r.begin_object(); !ok) return ok;
  std::vector<bool> seen(members.size(), false);
  std::set<std::string, std::less<>> unlisted;
  while (true) {
    auto key = r.next_key();
    if (!key) return unexpected(key.error());
    if (!*key) break;
    std::size_t i = 0;
    while (i < members.size() && members[i].key != **key) ++i;
    const bool listed = i < members.size();
    const bool again = listed ? seen[i] : !unlisted.insert(**key).second;
    if (again && (repeated == Repeated::Refuse || (listed && repeated == Repeated::RefuseKnown)))
      return unexpected(duplicate_member(r, **key));
    if (!listed) {
      if (auto ok = r.skip_value(); !ok) return ok;
      continue;
    }
    seen[i] = true;
    if (auto ok = members[i].read(r); !ok) return ok;
  }
  // Checked only once the closing brace is consumed, so the error is placed at the reader's
  // position after it.
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (members[i].required && !seen[i])
      return unexpected(r.error("missing field `" + std::string(members[i].key) + "`"));
  }
  return Ok{};
}

// The reader's default depth of 128 applies.
Res<Ok> read_object(std::string_view text, std::span<const Member> members, Repeated repeated) {
  Reader r(text);
  if (auto ok = read_members(r, members, repeated); !ok) return ok;
  return r.expect_end();
}

// Takes only a JSON boolean; the string "true" is a type error.
Res<Ok> read_into(Reader& r, bool& out) {
  auto v = r.read_bool();
  if (!v) return unexpected(v.error());
  out = *v;
  return Ok{};
}

Res<Ok> read_into(Reader& r, std::string& out) {
  auto v = r.read_string();
  if (!v) return unexpected(v.error());
  out = std::move(*v);
  return Ok{};
}

// null empties out; any other value must be a string. emplace replaces a held value with an empty
// one first, so a failed read leaves an empty string in place.
Res<Ok> read_into(Reader& r, std::optional<std::string>& out) {
  if (r.peek() == Kind::Null) {
    out.reset();
    return r.read_null();
  }
  return read_into(r, out.emplace());
}

// Elements are appended to what out already holds, and each must be a string.
Res<Ok> read_into(Reader& r, std::vector<std::string>& out) {
  if (auto ok = r.begin_array(); !ok) return ok;
  while (true) {
    auto more = r.has_element();
    if (!more) return unexpected(more.error());
    if (!*more) return Ok{};
    if (auto ok = read_into(r, out.emplace_back()); !ok) return ok;
  }
}

}  // namespace tavrin::json
