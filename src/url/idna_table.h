// Code points that UTS #46 keeps as valid but that libidn2, which follows the IDNA2008 tables,
// refuses (the "NV8" symbols: U+2603, emoji, arrows, Braille, ...). The IDNA layer lets libidn2
// see a stand-in of the same Bidi class in their place.
#pragma once

#include <cstdint>

namespace tavrin::url {

// What a stand-in must be to the Bidi rule: kNeutral for the classes allowed inside any label but
// at neither end (ON, ET, CS, ES), kLetter for L, kDigit for EN.
enum class Stand : std::uint8_t { kNeutral, kLetter, kDigit };

struct StandInRange {
  char32_t first;
  char32_t last;
  Stand kind;
  bool composes;  // composes with a following U+0338 (U+2192 and U+0338 give U+219B)
};

// The range holding c, or null.
const StandInRange* find_stand_in_range(char32_t c);

// What NFC makes of first followed directly by U+0338, or 0 when they do not compose.
char32_t compose_with_solidus(char32_t first);

}  // namespace tavrin::url
