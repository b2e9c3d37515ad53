// domain_to_ascii: UTS #46 with the URL Standard's options, the cases where a UTS #46 library
// is easiest to get wrong (hyphens, lengths, symbols, NFC, "xn--" labels, Bidi, joiners, STD3).
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "url/idna.h"

namespace tavrin::url {
namespace {

struct Case {
  std::string input;
  std::optional<std::string> ascii;  // none: failure
  const char* why;
};

void check(const Case& c, bool strict) {
  const auto r = domain_to_ascii(c.input, strict);
  if (c.ascii) {
    ASSERT_TRUE(r.has_value()) << c.why << ": " << c.input;
    EXPECT_EQ(*r, *c.ascii) << c.why;
  } else {
    EXPECT_FALSE(r.has_value()) << c.why << ": " << c.input << " gave " << (r ? *r : "");
  }
}

TEST(DomainToAscii, Lenient) {
  const std::string long_label = std::string(70, 'a') + "\xC3\xBC";  // 70 x "a", then u-umlaut
  const Case cases[] = {
      {"EXAMPLE.com", "example.com", "ASCII is lower-cased"},
      {"B\xC3\xBC"
       "cher.de",
       "xn--bcher-kva.de", "a U-label"},
      {"fa\xC3\x9F.de", "xn--fa-hia.de", "non-transitional: sharp s stays"},
      {"a\xC2\xAD"
       "b",
       "ab", "ignored code points go"},
      {"\xC2\xAD", std::nullopt, "nothing left"},
      {"www.foo\xE3\x80\x82"
       "bar.com",
       "www.foo.bar.com", "ideographic full stop"},
      {"\xEF\xBC\xB8\xEF\xBC\xAE--9ca", "xn--9ca", "mapped to an A-label"},
      // CheckHyphens=false.
      {"-\xC3\xBC.com", "xn----eha.com", "leading hyphen"},
      {"ab--\xC3\xBC.com", "xn--ab---3ra.com", "hyphens in third and fourth place"},
      {"\xEF\xBC\x8D"
       "a\xC3\xBC",
       "xn---a-yka", "fullwidth hyphen"},
      // VerifyDnsLength=false.
      {long_label, "xn--" + std::string(70, 'a') + "-tih", "an A-label of 78 bytes"},
      // Valid in UTS #46, refused by IDNA2008.
      {"\xE2\x98\x83.net", "xn--n3h.net", "U+2603 snowman"},
      {"\xF0\x9F\x98\x8A.com", "xn--o28h.com", "emoji"},
      {"\xE2\x82\xAC.com", "xn--lzg.com", "euro sign, Bidi class ET"},
      {"\xE2\xA0\x81.com", "xn--7ii.com", "Braille, Bidi class L"},
      {"\xF0\x90\x8B\xA1", "xn--487c", "Coptic epact digit, Bidi class EN"},
      {"\xE2\x88\x83\xCC\xB8", "xn--f9g", "NFC composes U+2203 U+0338 into U+2204"},
      {"=\xCC\xB8", "xn--1ch", "and = U+0338 into U+2260"},
      // "xn--" labels.
      {"xn--9ca", "xn--9ca", "a valid A-label"},
      {"XN--9CA.Com", "xn--9ca.com", "matched case-insensitively"},
      {"a.xn--n3h", "a.xn--n3h", "an A-label of a symbol"},
      {"xn--a\xC3\xBC", std::nullopt, "an A-label with non-ASCII"},
      // CheckBidi, over the whole domain name.
      {"a.\xD7\x90", "a.xn--4db", "an LTR label next to an RTL one"},
      {"1a.\xD7\x90", std::nullopt, "an LTR label starting with a digit in a Bidi domain name"},
      {"\xD7\x90-", std::nullopt, "an RTL label ending in a hyphen"},
      {"\xD7\x91\xD9\xA1\xDB\xB1", std::nullopt, "an RTL label holding both AN and EN"},
      {"\xD9\x84~\xCC\xB8", std::nullopt, "an RTL label ending in ON and NSM"},
      {"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D.com", "xn--9dbne9b.com", "an RTL label"},
      // An ASCII domain is only lower-cased when not strict, "xn--" labels too.
      {"a.b.c.XN--pokxncvks", "a.b.c.xn--pokxncvks", "an ASCII domain"},
      // CheckJoiners.
      {"a\xE2\x80\x8C"
       "b",
       std::nullopt, "ZWNJ without a joining context"},
      {"\xE0\xA4\x95\xE0\xA5\x8D\xE2\x80\x8D", "xn--11b6iy14e", "ZWJ after a virama"},
      // UseSTD3ASCIIRules=false.
      {"a_b.\xC3\xBC", "a_b.xn--tda", "underscore"},
      {"a$\xC3\xBC", "xn--a$-yka", "non-LDH ASCII next to non-ASCII"},
  };
  for (const Case& c : cases) check(c, false);
}

TEST(DomainToAscii, Strict) {
  const Case cases[] = {
      {"Example.COM", "example.com", "LDH"},
      {"a.b.", "a.b.", "the root label may be empty"},
      {"a..b", std::nullopt, "an empty label"},
      {"a_b", std::nullopt, "underscore"},
      // "xn--" labels go through ToASCII here.
      {"xn--", std::nullopt, "decodes to nothing"},
      {"xn--abc-", std::nullopt, "decodes to ASCII only"},
      {"a.b.c.xn--pokxncvks", std::nullopt, "decodes to mapped code points"},
      {"a_\xC3\xBC", std::nullopt, "underscore next to non-ASCII"},
      {"\xE2\x89\xA0", std::nullopt, "U+2260 counts as its \"=\""},
      {"\xEF\xBC\x8D\xC3\xBC", "xn----eha", "fullwidth hyphen maps to LDH"},
      {std::string(64, 'a'), std::nullopt, "a label of 64 bytes"},
      {std::string(63, 'a'), std::string(63, 'a'), "a label of 63 bytes"},
      {std::string(70, 'a') + "\xC3\xBC", std::nullopt, "an A-label of 78 bytes"},
  };
  for (const Case& c : cases) check(c, true);
}

}  // namespace
}  // namespace tavrin::url
