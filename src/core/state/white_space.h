// Unicode white space over UTF-8 text, on the one UTF-8 decoder (util/utf8.h).
#pragma once

#include <string_view>

namespace tavrin::text {

bool is_white_space(char32_t c);
// Unicode white space trimmed at the start, or at both ends. Only white space goes: bytes that
// are no UTF-8 are no white space, and they and all between stay exactly as they were.
std::string_view trim_start(std::string_view text);
std::string_view trim(std::string_view text);

}  // namespace tavrin::text
