// Any bytes give a stored answer or none; an accepted own server passes its own test again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/state/backend.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto choice = tavrin::read_choice(text);
  if (choice && choice->kind == tavrin::BackendKind::OnPremises &&
      tavrin::own_server_origin(choice->origin) != choice->origin)
    std::abort();
  (void)tavrin::own_server_origin(text);
  return 0;
}
