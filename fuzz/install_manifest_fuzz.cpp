// Any bytes give an install manifest or an error; every path listed stays inside the tree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/linux/install_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto m = tavrin::shell::parse_install_manifest({reinterpret_cast<const char*>(data), size});
  if (!m) return 0;
  for (const auto& p : m->paths)
    if (p.empty() || p.front() == '/' || p.find("..") == 0 || p.find("/../") != p.npos)
      std::abort();
  return 0;
}
