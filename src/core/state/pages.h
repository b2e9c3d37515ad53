// The built-in pages compiled into the program, served on the app scheme.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/state/page_hash.h"
#include "util/result.h"

namespace tavrin::pages {

struct Page {
  std::string_view path;                // "/index.html"
  std::string_view content_type;        // "text/html"
  std::span<const unsigned char> data;  // Brotli, or the bytes themselves when `plain`
  std::size_t size;                     // as written
  bool plain;                           // stored as written: Brotli would not make it smaller
  std::string_view script_hash;         // "'sha256-...'" for scripts, else empty
};

struct PageTable {
  std::uint64_t seed;
  std::span<const Page> pages;
  std::span<const signed char> slots;

  const Page* find(std::string_view path) const {
    const int i = slots[page_hash(seed, path) % slots.size()];
    if (i < 0 || pages[static_cast<std::size_t>(i)].path != path) return nullptr;
    return &pages[static_cast<std::size_t>(i)];
  }
};

const PageTable& page_table();
// The page's bytes as written.
Result<std::string> decompress(const Page& page);
// The same, without a copy: a plain page's own bytes, a packed one's unpacked on its first
// request and kept, so that a page load costs a lookup.
Result<std::string_view> page_bytes(const Page& page);

}  // namespace tavrin::pages
