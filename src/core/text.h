// Unicode helpers over UTF-8 text.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrin::text {

// Decodes the code point at s[i]; invalid bytes give (U+FFFD, 1).
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i);
std::vector<char32_t> decode(std::string_view s);
void append_utf8(std::string& out, char32_t cp);
std::string encode(const std::vector<char32_t>& cps);
bool is_white_space(char32_t c);
// Trims Unicode white space from both ends.
std::string trim(std::string_view s);
std::string ascii_upper(std::string_view s);
std::string ascii_lower(std::string_view s);

}  // namespace tavrin::text
