// Sets of bytes as lookup tables, for the URL layer's scans (URL layer internal).
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace tavrin::url {

using ByteSet = std::array<bool, 256>;

// base with the bytes of extra added.
constexpr ByteSet with(ByteSet base, std::string_view extra) {
  for (const char c : extra) base[static_cast<unsigned char>(c)] = true;
  return base;
}

constexpr ByteSet byte_set(std::string_view bytes) { return with(ByteSet{}, bytes); }

constexpr ByteSet complement(ByteSet set) {
  for (bool& b : set) b = !b;
  return set;
}

constexpr bool contains(const ByteSet& set, char c) { return set[static_cast<unsigned char>(c)]; }

// Where the first byte of s at or after from is whose entry in table is not zero (false, or an
// enumeration's first value), else s.size().
template <class Entry>
constexpr std::size_t find_first(std::string_view s, const std::array<Entry, 256>& table,
                                 std::size_t from = 0) {
  const auto in = [&](std::size_t i) { return table[static_cast<unsigned char>(s[i])] != Entry{}; };
  // Eight bytes a test while none of them is in the set: long addresses are mostly such runs.
  while (from + 8 <= s.size()) {
    bool any = false;
    for (std::size_t k = 0; k < 8; ++k) any |= in(from + k);
    if (any) break;
    from += 8;
  }
  while (from < s.size() && !in(from)) ++from;
  return from;
}

}  // namespace tavrin::url
