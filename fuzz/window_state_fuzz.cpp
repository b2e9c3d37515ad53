// Any bytes give window states; what is read is written and read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/window_state_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto states =
      tavrin::platform::parse_window_states({reinterpret_cast<const char*>(data), size});
  const auto again =
      tavrin::platform::parse_window_states(tavrin::platform::serialize_window_states(states));
  if (again != states) std::abort();
  return 0;
}
