// Domain to ASCII: UTS #46 ToASCII with the URL Standard's options (non-transitional,
// CheckHyphens off, CheckBidi and CheckJoiners on, UseSTD3ASCIIRules and VerifyDnsLength equal to
// be_strict, invalid Punycode not ignored).
//
// Mapping, NFC and the per-label tests come from libidn2, corrected where it differs from those
// options: it sees stand-ins for hyphens (it always tests their places) and for the symbols that
// UTS #46 keeps but its IDNA2008 tables refuse (U+2603, emoji, currency signs, Braille); labels
// too long for it go through in pieces; "xn--" labels are checked here (they must decode to a
// label that is not empty, not all ASCII, does not begin with "xn--" and is already processed);
// the STD3 rules apply after mapping, where libidn2 would drop code points; and the Bidi rule is
// applied in full (rules 3 and 4) and across the labels of a Bidi domain name.
//
// Left different, from libidn2's Unicode data (12.x): letters of Unicode 13 and later fail, as do
// a label holding U+0000 next to non-ASCII text, a symbol that NFC composes with U+0338 only
// after reordering marks, and a label too long for libidn2 with no place to split it.
#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

namespace tavrin::url {

// domain is UTF-8. The result is the ASCII domain, lower-case; the error is a short text.
Result<std::string, std::string> domain_to_ascii(std::string_view domain, bool be_strict);

}  // namespace tavrin::url
