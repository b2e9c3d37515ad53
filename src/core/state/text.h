// Unicode white space over UTF-8 text, on the one UTF-8 decoder (util/utf8.h).
#pragma once

#include <string>
#include <string_view>

namespace tavrin::text {

bool is_white_space(char32_t c);
// Trims Unicode white space from both ends; invalid sequences read as U+FFFD.
std::string trim(std::string_view s);

}  // namespace tavrin::text
