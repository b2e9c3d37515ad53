// Any bytes parse to a URL or an error, never a crash, with and without a base; a URL's
// serialization parses back to the same serialization, and its origin can be taken.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "url/url.h"

namespace {

void check_stable(const tavrin::url::Url& url) {
  const std::string href = url.href();
  const auto again = tavrin::url::parse(href);
  if (!again || again->href() != href) std::abort();
  if (url.href(true) != again->href(true)) std::abort();
  (void)url.origin().ascii_serialization();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  static const tavrin::url::Url base =
      *tavrin::url::parse("https://user:pw@portal.example:8443/a/b/c?q=1#f");
  if (const auto url = tavrin::url::parse(input)) check_stable(*url);
  if (const auto url = tavrin::url::parse(input, &base)) check_stable(*url);
  return 0;
}
