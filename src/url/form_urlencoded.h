// application/x-www-form-urlencoded, as the URL Standard parses and serializes it (UTF-8).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrin::url {

using FormPair = std::pair<std::string, std::string>;

// Splits at "&" (empty pieces skipped), then at the first "=" (none: the value is empty); "+"
// is read as a space, percent escapes are decoded, and bytes that are not UTF-8 become U+FFFD.
std::vector<FormPair> form_urlencoded_parse(std::string_view input);

// Names and values percent-encoded with the form-urlencoded set (ASCII letters, digits and
// "*-._" stay, a space becomes "+"), joined as name=value with "&". Text that is not UTF-8 is
// read with U+FFFD first.
std::string form_urlencoded_serialize(const std::vector<FormPair>& pairs);

}  // namespace tavrin::url
