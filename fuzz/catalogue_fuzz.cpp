// Any bytes give a catalogue or an error text, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/state/flavour.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto c = tavrin::parse_catalogue(text);
  if (!c && c.error().find(" at line ") == std::string::npos) std::abort();
  return 0;
}
