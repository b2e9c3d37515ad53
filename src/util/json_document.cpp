/*
 * Builds an nlohmann::json value from the strict pull reader by walking the text recursively:
 * value dispatches on the next kind, and the object and array helpers call it for each member or
 * element. Nesting stays bounded because the reader's begin_object and begin_array refuse to open
 * past max_depth. After the value only white space may follow.
 */
#include "util/json_document.h"

#include <charconv>
#include <cmath>

namespace tavrin::json {
namespace {

using nlohmann::json;

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Integers that fit stay integers, the rest become doubles; a double must be finite.
Res<json> number_value(Reader& r) {
  auto n = r.read_number();
  if (!n) return unexpected(n.error());
  const char* const first = n->text.data();
  const char* const last = first + n->text.size();
  // Unsigned is tried first, so "5" becomes an unsigned integer; "-5" fails as_u64 and fits int64;
  // "18446744073709551616" fits neither and becomes a double, while "1e400" becomes infinite and
  // is refused at the number's start.
  if (n->integral) {
    if (const auto u = n->as_u64()) return json(*u);
    std::int64_t i = 0;
    if (const auto [p, ec] = std::from_chars(first, last, i); ec == std::errc() && p == last)
      return json(i);
  }
  const double d = n->as_double();
  if (!std::isfinite(d)) return unexpected(r.error_at_value("number out of range"));
  return json(d);
}

Res<json> value(Reader& r, Repeated repeated);

Res<json> object_value(Reader& r, Repeated repeated) {
  if (auto ok = r.begin_object(); !ok) return unexpected(ok.error());
  json object = json::object();
  while (true) {
    auto key = r.next_key();
    if (!key) return unexpected(key.error());
    if (!*key) return object;
    // Refuse and RefuseKnown both reject a repeat here; with KeepLast the later value overwrites
    // the earlier one.
    if (repeated != Repeated::KeepLast && object.contains(**key))
      return unexpected(duplicate_member(r, **key));
    auto v = value(r, repeated);
    if (!v) return v;
    object[std::move(**key)] = std::move(*v);
  }
}

Res<json> array_value(Reader& r, Repeated repeated) {
  if (auto ok = r.begin_array(); !ok) return unexpected(ok.error());
  json array = json::array();
  while (true) {
    auto more = r.has_element();
    if (!more) return unexpected(more.error());
    if (!*more) return array;
    auto v = value(r, repeated);
    if (!v) return v;
    array.push_back(std::move(*v));
  }
}

// Calls itself through object_value and array_value for each nested value, and the reader's depth
// limit bounds this recursion.
Res<json> value(Reader& r, Repeated repeated) {
  switch (r.peek()) {
    case Kind::Object:
      return object_value(r, repeated);
    case Kind::Array:
      return array_value(r, repeated);
    case Kind::String: {
      auto s = r.read_string();
      if (!s) return unexpected(s.error());
      return json(std::move(*s));
    }
    case Kind::Number:
      return number_value(r);
    case Kind::True:
    case Kind::False: {
      auto b = r.read_bool();
      if (!b) return unexpected(b.error());
      return json(*b);
    }
    case Kind::Null: {
      if (auto ok = r.read_null(); !ok) return unexpected(ok.error());
      return json(nullptr);
    }
    case Kind::End:
      return unexpected(r.error("EOF while parsing a value"));
    default:
      return unexpected(r.error("expected value"));
  }
}

}  // namespace

Result<nlohmann::json, std::string> parse_document(std::string_view text, DocumentRules rules) {
  // Only the UTF-8 mark and only at the very start is skipped; error positions then count from
  // after it.
  if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  Reader r(text, rules.max_depth);
  try {
    auto doc = value(r, rules.repeated);
    if (!doc) return unexpected(doc.error().text());
    if (auto end = r.expect_end(); !end) return unexpected(end.error().text());
    return std::move(*doc);
  } catch (const std::exception& e) {  // only allocation can throw here
    return unexpected(std::string(e.what()));
  }
}

}  // namespace tavrin::json
