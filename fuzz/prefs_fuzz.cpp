// Any bytes give a zoom or none; a zoom read is one the menu can show.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/app_menu.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto zoom = tavrin::read_prefs({reinterpret_cast<const char*>(data), size});
  if (zoom && !std::isfinite(*zoom)) std::abort();
  return 0;
}
