// The hash of the built-in page table, shared by the build-time generator and the lookup.
#pragma once

#include <cstdint>
#include <string_view>

namespace tavrin::pages {

constexpr std::uint64_t page_hash(std::uint64_t seed, std::string_view key) {
  std::uint64_t h = 1469598103934665603ull ^ seed;
  for (const char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  h ^= h >> 29;
  return h;
}

}  // namespace tavrin::pages
