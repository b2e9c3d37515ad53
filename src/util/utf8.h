// The one UTF-8 decoder (the Encoding Standard's) and its helpers. Bytes that do not form UTF-8
// are read the way a browser reads them, as U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrin {

// One step of the decoder over bytes[i...] (i inside): the scalar value (U+FFFD when `ok` is
// false) and the bytes it used. An invalid byte inside a sequence is not used, so that it starts
// the next step.
struct Utf8Step {
  char32_t cp;
  std::size_t used;
  bool ok;
};
Utf8Step utf8_step(std::string_view bytes, std::size_t i);

bool is_valid_utf8(std::string_view bytes);

// UTF-8 decode without BOM, then encode again: the result is valid UTF-8 in which every invalid
// sequence of the input stands as U+FFFD (maximal subparts, as the Encoding Standard says).
std::string utf8_with_replacement(std::string_view bytes);

// Appends the UTF-8 form of a Unicode scalar value.
void append_utf8(std::string& out, char32_t cp);

std::u32string utf8_to_utf32(std::string_view valid_utf8);
std::string utf32_to_utf8(std::u32string_view text);

}  // namespace tavrin
