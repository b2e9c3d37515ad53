// A strict JSON pull reader for the shell's small files, where a reader must see every key in
// file order (duplicates, exact types, trailing text) and report where a problem sits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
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
};

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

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
  Res<Ok> skip_value_depth(int depth);
  Res<std::string> parse_string_body();

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t value_start_ = 0;
  std::vector<bool> first_;  // per open container: no element read yet
  int depth_ = 0;
};

// A type error in the usual words: "invalid type: <what was found>, expected <expected>".
Error invalid_type(Reader& r, std::string_view expected);

}  // namespace tavrin::json
