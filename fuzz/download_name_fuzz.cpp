// Any proposed name gives a clean one that fits a Linux file name with room for " (n)": never a
// hidden name, and cleaning it again changes nothing but white space a cut left at its end.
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
      name.starts_with('.') || tavrin::text::trim_start(name) != name ||
      tavrin::utf8_with_replacement(name) != name)
    std::abort();
  const std::string again = tavrin::download_file_name(name);
  if (again != name && again != tavrin::text::trim(name)) std::abort();
  return 0;
}
