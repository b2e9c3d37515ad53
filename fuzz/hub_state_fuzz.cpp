// The agent's state file, its set-up answer and its output lines: any bytes, no fault.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/hub/hub_state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)tavrin::hub::read_hub_state(text);
  (void)tavrin::hub::read_answer(text);
  if (const auto line = tavrin::hub::setup_answer(text)) (void)tavrin::hub::read_answer(*line);
  return 0;
}
