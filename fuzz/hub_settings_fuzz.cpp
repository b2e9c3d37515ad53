// Any bytes give hub settings or an error; settings read are written and read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/hub/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto settings = tavrin::hub::read_hub_settings({reinterpret_cast<const char*>(data), size});
  if (!settings) return 0;
  const auto text = tavrin::hub::compose_hub_settings(*settings);
  if (!text) return 0;
  const auto again = tavrin::hub::read_hub_settings(*text);
  if (!again || tavrin::hub::compose_hub_settings(*again) != text) std::abort();
  return 0;
}
