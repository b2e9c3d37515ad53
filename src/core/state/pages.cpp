/*
 * Gives the bytes of built-in pages, stored either as written or Brotli-compressed, unpacking
 * packed ones once and caching them.
 */
#include "core/state/pages.h"

#include <brotli/decode.h>

#include <map>
#include <mutex>

namespace tavrin::pages {

Result<std::string> decompress(const Page& page) {
  if (page.plain)
    return std::string(reinterpret_cast<const char*>(page.data.data()), page.data.size());
  // The buffer is sized to the recorded length; a result of any other length counts as damage,
  // just like a decoder failure.
  std::string out(page.size, '\0');
  std::size_t n = out.size();
  const auto r = BrotliDecoderDecompress(page.data.size(), page.data.data(), &n,
                                         reinterpret_cast<uint8_t*>(out.data()));
  if (r != BROTLI_DECODER_RESULT_SUCCESS || n != page.size)
    return unexpected("the built-in page " + std::string(page.path) + " is damaged");
  return out;
}

Result<std::string_view> page_bytes(const Page& page) {
  if (page.plain)
    return std::string_view(reinterpret_cast<const char*>(page.data.data()), page.data.size());
  // The cache is keyed by the Page's address and guarded by one mutex; a failed unpack is not
  // cached, so a later request tries again.
  static std::mutex mutex;
  static std::map<const Page*, std::string> unpacked;
  const std::lock_guard lock(mutex);
  if (const auto it = unpacked.find(&page); it != unpacked.end())
    return std::string_view(it->second);
  auto bytes = decompress(page);
  if (!bytes) return unexpected(std::move(bytes).error());
  // Map nodes do not move, so the view stays good for the program's life.
  return std::string_view(unpacked.emplace(&page, std::move(*bytes)).first->second);
}

}  // namespace tavrin::pages
