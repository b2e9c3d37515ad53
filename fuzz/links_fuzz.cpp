// Choice and pairing links: any address gives a choice, a code or nothing; a code is well formed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/navigation_guard.h"
#include "core/windows.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto u = tavrin::url::parse({reinterpret_cast<const char*>(data), size});
  if (!u) return 0;
  (void)tavrin::parse_choice_link(*u);
  if (const auto code = tavrin::parse_pairing_link(*u); code && code->size() != 18) std::abort();
  (void)tavrin::outside_address(*u);
  return 0;
}
