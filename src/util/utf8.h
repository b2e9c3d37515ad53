// UTF-8 helpers of the URL layer. Input text is UTF-8; bytes that do not form UTF-8 are read the
// way a browser reads them, as U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrin::url {

bool is_valid_utf8(std::string_view bytes);

// UTF-8 decode without BOM, then encode again: the result is valid UTF-8 in which every invalid
// sequence of the input stands as U+FFFD (maximal subparts, as the Encoding Standard says).
std::string utf8_with_replacement(std::string_view bytes);

// Appends the UTF-8 form of a Unicode scalar value.
void append_utf8(std::string& out, char32_t cp);

std::u32string utf8_to_utf32(std::string_view valid_utf8);
std::string utf32_to_utf8(std::u32string_view text);

}  // namespace tavrin::url
