// Unicode helpers over UTF-8 text, on the one UTF-8 decoder (util/utf8.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavrin::text {

// The code points of the bytes; every invalid sequence reads as U+FFFD.
std::vector<char32_t> decode(std::string_view s);
std::string encode(const std::vector<char32_t>& cps);
void append_utf8(std::string& out, char32_t cp);
bool is_valid_utf8(std::string_view s);
// The bytes as valid UTF-8, every invalid sequence replaced by U+FFFD.
std::string lossy(std::string_view s);
bool is_white_space(char32_t c);
// Trims Unicode white space from both ends.
std::string trim(std::string_view s);
std::string ascii_upper(std::string_view s);
std::string ascii_lower(std::string_view s);

}  // namespace tavrin::text
