#include "core/state/white_space.h"

#include <gtest/gtest.h>

#include <string>

namespace tavrin {
namespace {

// Only white space goes, of any kind; what is no UTF-8 stops the trim and stays as it was.
TEST(WhiteSpace, TrimTakesOnlyWhiteSpaceFromTheEnds) {
  const struct {
    std::string in;
    std::string trimmed;
    std::string trimmed_start;
  } cases[] = {
      {" \t\r\nQRV-AB12\n", "QRV-AB12", "QRV-AB12\n"},
      {"\u00A0\u3000\u2028নাম\u0085\u202F", "নাম", "নাম\u0085\u202F"},
      {"a  b", "a  b", "a  b"},
      {" \n\u2003 ", "", ""},
      {"", "", ""},
      {" \xff x \xfe ", "\xff x \xfe", "\xff x \xfe "},
      {"\xe2\x80 x", "\xe2\x80 x", "\xe2\x80 x"},  // a cut-off sequence, not U+2000
      {"x \xe2\x80", "x \xe2\x80", "x \xe2\x80"},
      {"x \x80\x80", "x \x80\x80", "x \x80\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::trim(c.in), c.trimmed) << c.in;
    EXPECT_EQ(text::trim_start(c.in), c.trimmed_start) << c.in;
  }
}

}  // namespace
}  // namespace tavrin
