// Punycode (RFC 3492) over code points, for the IDNA layer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavrin::url {

// The encoded form without the "xn--" prefix; none on overflow.
std::optional<std::string> punycode_encode(std::u32string_view input);

// Decodes the part after "xn--"; none when it is not valid Punycode or decodes to a value that is
// not a Unicode scalar value.
std::optional<std::u32string> punycode_decode(std::string_view input);

}  // namespace tavrin::url
