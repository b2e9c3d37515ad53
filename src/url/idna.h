// Domain to ASCII: UTS #46 ToASCII with the URL Standard's options (non-transitional,
// CheckHyphens off, CheckBidi and CheckJoiners on, UseSTD3ASCIIRules and VerifyDnsLength equal to
// be_strict), on ICU's UTS #46, the implementation the web engine itself uses, so that the
// policy and the engine agree on every host. As the URL Standard now says, an ASCII domain is
// only lower-cased when be_strict is false.
#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

namespace tavrin::url {

// domain is UTF-8. The result is the ASCII domain, lower-case; the error is a short text.
Result<std::string, std::string> domain_to_ascii(std::string_view domain, bool be_strict);

}  // namespace tavrin::url
