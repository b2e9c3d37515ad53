// Any proposed name gives a clean one that fits a Linux file name with room for " (n)".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/downloads.h"
#include "core/state/white_space.h"
#include "util/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string name = tavrin::download_file_name({reinterpret_cast<const char*>(data), size});
  if (name.empty() || name.size() > 245 || name.find('/') != std::string::npos ||
      tavrin::utf8_with_replacement(name) != name || tavrin::download_file_name(name) != name)
    std::abort();
  return 0;
}
