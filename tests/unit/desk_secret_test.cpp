/*
 * Checks the 32-byte Secret and its text forms. secret_from_hex takes exactly 64 lower-case hex
 * digits, and hex_lower writes them back, each byte's high nibble first. encode_base64 fills a
 * fixed-size Base64Text with padded standard base64, and secret_from_base64 takes back only that
 * canonical 44-character form. The wipe members and the free wipe zero a Secret, a Base64Text and
 * a string's characters. A seeded random round trip runs 2000 secrets through encode and decode.
 */
#include "util/secret.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace tavrin::desk {
namespace {

const std::string kCountingHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
const std::string kCountingBase64 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
// Starts at byte 0xe0, as the first test checks; its base64 holds '+' and '/'.
const std::string kHighHex = "e0e1e2e3e4e5e6e7e8e9eaebecedeeeff0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";
const std::string kHighBase64 = "4OHi4+Tl5ufo6err7O3u7/Dx8vP09fb3+Pn6+/z9/v8=";

// Builds bytes 0 to 31 directly, independent of the hex parser it is compared with.
Secret counting() {
  Secret s;
  for (unsigned i = 0; i < kSecretSize; ++i) s.bytes()[i] = static_cast<unsigned char>(i);
  return s;
}

TEST(DeskSecret, HexRoundTripsLowerCaseHighHalfFirst) {
  for (const auto& hex : {kCountingHex, kHighHex, std::string(64, '0'), std::string(64, 'f')}) {
    const auto secret = secret_from_hex(hex);
    ASSERT_TRUE(secret) << hex;
    EXPECT_EQ(hex_lower(*secret), hex);
  }
  EXPECT_EQ(secret_from_hex(kCountingHex)->bytes(), counting().bytes());
  // The first two digits give the first byte, high nibble first: "e0" is 0xe0, not 0x0e.
  EXPECT_EQ(secret_from_hex(kHighHex)->bytes()[0], 0xe0);
}

TEST(DeskSecret, HexRefusesAnythingButSixtyFourLowerCaseDigits) {
  std::string upper = kHighHex;
  upper[63] = 'F';
  std::string nul = kCountingHex;
  nul[10] = '\0';
  // The entries are lengths 63, 65, 62 and 66, an upper-case last digit, non-hex letters, a "0x"
  // prefix, a leading space, an inner NUL and a two-byte é. The last five keep 64 bytes, so length
  // alone doesn't decide.
  const std::string refused[] = {
      "",
      kCountingHex.substr(0, 63),
      kCountingHex + "0",
      kCountingHex.substr(0, 62),
      kCountingHex + "00",
      upper,
      std::string(64, 'g'),
      "0x" + kCountingHex.substr(2),
      " " + kCountingHex.substr(1),
      nul,
      std::string(62, 'a') + "\xc3\xa9",  // 64 bytes, not 64 digits
  };
  for (const auto& hex : refused) EXPECT_FALSE(secret_from_hex(hex)) << hex;
}

TEST(DeskSecret, Base64IsPaddedStandardAlphabet) {
  Base64Text text;
  encode_base64(counting(), text);
  EXPECT_EQ(text.view(), kCountingBase64);
  // The same Base64Text is reused, so the second encode must overwrite all of it.
  encode_base64(*secret_from_hex(kHighHex), text);
  EXPECT_EQ(text.view(), kHighBase64);  // "+" and "/"
  text.wipe();
  // wipe zeroes the buffer, but view keeps its fixed kSecretBase64Size length.
  EXPECT_EQ(text.view(), std::string(kSecretBase64Size, '\0'));
}

TEST(DeskSecret, Base64DecodesOnlyCanonicalThirtyTwoBytes) {
  EXPECT_EQ(secret_from_base64(kCountingBase64)->bytes(), counting().bytes());
  EXPECT_EQ(hex_lower(*secret_from_base64(kHighBase64)), kHighHex);

  std::string unused_bits = kCountingBase64;
  unused_bits[42] = '9';  // '8' with a low bit set: the same bytes, not canonical
  std::string inner_padding = kCountingBase64;
  inner_padding[20] = '=';
  // Each refused text breaks one rule. The NUL, 0xff and é cases stay 44 bytes, so only the
  // character check refuses them.
  const std::string refused[] = {
      "",
      kCountingBase64.substr(0, 43),                   // unpadded
      "-__7__v_-__7__v_-__7__v_-__7__v_-__7__v_-_8=",  // URL-safe
      "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==",  // 31 bytes
      "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",  // 33 bytes
      kCountingBase64 + "=",
      kCountingBase64 + "\n",
      " " + kCountingBase64.substr(1),
      kCountingBase64.substr(0, 43) + std::string(1, '\0'),
      unused_bits,
      inner_padding,
      kCountingBase64.substr(0, 42) + "\xc3\xa9",  // 44 bytes, not ASCII
      kCountingBase64.substr(0, 43) + "\xff",
  };
  for (const auto& text : refused) EXPECT_FALSE(secret_from_base64(text)) << text;
}

TEST(DeskSecret, Base64RoundTripsEveryByteValue) {
  // A fixed seed makes failures reproducible; each draw is cut to its low byte.
  std::mt19937 random(20240601);
  for (int round = 0; round < 2000; ++round) {
    Secret s;
    for (auto& byte : s.bytes()) byte = static_cast<unsigned char>(random());
    Base64Text text;
    encode_base64(s, text);
    const auto back = secret_from_base64(text.view());
    ASSERT_TRUE(back) << text.view();
    ASSERT_EQ(back->bytes(), s.bytes());
  }
}

TEST(DeskSecret, WipeZeroesEveryHolder) {
  Secret s = counting();
  s.wipe();
  EXPECT_EQ(s.bytes(), Secret().bytes());
  std::string text = kCountingHex;
  // The buffer pointer is taken before wipe, which empties the string. Reading through it checks
  // that the characters themselves were zeroed, not just the size reset.
  char* const buffer = text.data();
  wipe(text);
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(std::string(buffer, kSecretHexSize), std::string(kSecretHexSize, '\0'));
}

}  // namespace
}  // namespace tavrin::desk
