// Any bytes give an install manifest or an error; every path listed stays inside the tree: as the
// file system reads it, it is relative and no part of it is "." or "..". A name that merely begins
// with dots, such as "..p-x", is a plain name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "shell/linux/install_manifest.h"

namespace {

bool stays_inside(std::string_view text) {
  if (text.empty() || text.find('\0') != std::string_view::npos) return false;
  const std::filesystem::path path(text);
  if (path.has_root_path()) return false;
  for (const auto& part : path)
    if (part == "." || part == "..") return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto m =
      tavrin::platform::parse_install_manifest({reinterpret_cast<const char*>(data), size});
  if (!m) return 0;
  for (const auto& p : m->paths)
    if (!stays_inside(p)) std::abort();
  return 0;
}
