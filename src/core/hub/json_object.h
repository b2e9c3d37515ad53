// Reading a JSON object member by member with the hub files' rules: any key twice, a value of
// the wrong type or anything but white space after the object makes the whole text invalid.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/state/json_reader.h"
#include "util/result.h"

namespace tavrin::hub {

// Calls `member(key, reader)` for each member in file order; it must consume the value (or
// fail). The error is the reader's text.
template <class F>
Result<Ok> read_object(std::string_view text, F&& member) {
  json::Reader r(text);
  if (auto begun = r.begin_object(); !begun) return unexpected(begun.error().text());
  std::set<std::string, std::less<>> seen;
  while (true) {
    auto key = r.next_key();
    if (!key) return unexpected(key.error().text());
    if (!*key) break;
    if (!seen.insert(**key).second)
      return unexpected(r.error("duplicate field `" + **key + "`").text());
    if (auto got = member(**key, r); !got) return got;
  }
  if (auto end = r.expect_end(); !end) return unexpected(end.error().text());
  return Ok{};
}

// Reads one value of an exact type into `out`.
inline Result<Ok> read_into(json::Reader& r, bool& out) {
  auto v = r.read_bool();
  if (!v) return unexpected(v.error().text());
  out = *v;
  return Ok{};
}

inline Result<Ok> read_into(json::Reader& r, std::string& out) {
  auto v = r.read_string();
  if (!v) return unexpected(v.error().text());
  out = std::move(*v);
  return Ok{};
}

// A string, or null for none.
inline Result<Ok> read_into(json::Reader& r, std::optional<std::string>& out) {
  if (r.peek() == json::Kind::Null) {
    if (auto n = r.read_null(); !n) return unexpected(n.error().text());
    out.reset();
    return Ok{};
  }
  auto v = r.read_string();
  if (!v) return unexpected(v.error().text());
  out = std::move(*v);
  return Ok{};
}

inline Result<Ok> skip(json::Reader& r) {
  if (auto s = r.skip_value(); !s) return unexpected(s.error().text());
  return Ok{};
}

}  // namespace tavrin::hub
