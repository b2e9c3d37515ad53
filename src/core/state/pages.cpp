#include "core/state/pages.h"

#include <brotli/decode.h>

namespace tavrin::pages {

Result<std::string> decompress(const Page& page) {
  std::string out(page.size, '\0');
  std::size_t n = out.size();
  const auto r = BrotliDecoderDecompress(page.brotli.size(), page.brotli.data(), &n,
                                         reinterpret_cast<uint8_t*>(out.data()));
  if (r != BROTLI_DECODER_RESULT_SUCCESS || n != page.size)
    return unexpected("the built-in page " + std::string(page.path) + " is damaged");
  return out;
}

}  // namespace tavrin::pages
