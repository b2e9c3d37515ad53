// The one way of reading JSON: a strict pull reader that sees every key in file order
// (duplicates, exact types, trailing text) and reports where a problem sits, with objects read
// member by member from a table. util/json_document.h builds whole documents on top of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace tavrin::json {

struct Error {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;
  // "message at line L column C"
  std::string text() const;
};

template <class T>
using Res = Result<T, Error>;

enum class Kind { Object, Array, String, Number, True, False, Null, Invalid, End };

// A number as written, checked against the JSON grammar.
struct Number {
  std::string text;
  bool integral = false;  // no fraction and no exponent
  bool negative = false;
  std::optional<std::uint64_t> as_u64() const;  // an integral, non-negative value that fits
  // The nearest double, whatever the process's locale: too small is zero, too large infinite.
  double as_double() const;
};

class Reader {
 public:
  // At most `max_depth` objects and arrays may be open at once.
  explicit Reader(std::string_view text, std::size_t max_depth = 128)
      : text_(text), max_depth_(max_depth) {}

  // Kind of the next value after white space; does not consume it.
  Kind peek();

  Res<std::string> read_string();
  Res<bool> read_bool();
  Res<Number> read_number();
  Res<Ok> read_null();
  Res<Ok> skip_value();

  // Objects: begin_object, then next_key until it gives no key (the closing brace is consumed).
  Res<Ok> begin_object();
  Res<std::optional<std::string>> next_key();
  // Arrays: begin_array, then has_element before each element until it gives false.
  Res<Ok> begin_array();
  Res<bool> has_element();

  // Only white space may follow.
  Res<Ok> expect_end();

  // An error at the current position.
  Error error(std::string message) const;
  // An error at the position where the last value started.
  Error error_at_value(std::string message) const;
  // How the next value looks, in the words of a type error: `string "x"`, `integer 3`, `map`...
  std::string describe_next();

 private:
  void skip_ws();
  bool at_end() const { return pos_ >= text_.size(); }
  Error error_at(std::size_t pos, std::string message) const;
  Res<std::string> parse_string_body();

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t value_start_ = 0;
  std::size_t max_depth_;
  std::vector<bool> first_;  // per open container: no element read yet
  std::size_t depth_ = 0;
};

// A type error in the usual words: "invalid type: <what was found>, expected <expected>".
Error invalid_type(Reader& r, std::string_view expected);

// What a key given twice in one object does; each reader of a file keeps its own rule.
enum class Repeated {
  Refuse,       // any key twice makes the text invalid
  RefuseKnown,  // a listed key twice makes it invalid; an unlisted one is skipped each time
  KeepLast,     // every occurrence is read in turn, so the last one counts
};

// "duplicate field `key`" where the reader stands.
Error duplicate_member(const Reader& r, std::string_view key);

// One member an object may hold: `read` consumes its value or fails.
struct Member {
  std::string_view key;
  std::function<Res<Ok>(Reader&)> read;
  bool required = false;
};

// Reads the object at the reader's place. Members not listed are skipped; a required one that
// is missing is an error at the closing brace.
Res<Ok> read_members(Reader& r, std::span<const Member> members, Repeated repeated);

// The whole text is one such object, with only white space after it.
Res<Ok> read_object(std::string_view text, std::span<const Member> members, Repeated repeated);

// One value of an exact type; a null optional text is none.
Res<Ok> read_into(Reader& r, bool& out);
Res<Ok> read_into(Reader& r, std::string& out);
Res<Ok> read_into(Reader& r, std::optional<std::string>& out);
Res<Ok> read_into(Reader& r, std::vector<std::string>& out);

// A member whose value goes to `out` as read_into reads it.
template <class T>
Member member_into(std::string_view key, T& out, bool required = false) {
  return {key, [&out](Reader& r) { return read_into(r, out); }, required};
}

}  // namespace tavrin::json
