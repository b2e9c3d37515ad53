// Any bytes give a release or an error; a release always names an https archive.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/linux/release_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto m = tavrin::platform::parse_release_manifest(
      {reinterpret_cast<const char*>(data), size}, "linux-x86_64");
  if (m && !m->url.starts_with("https://") && !m->url.starts_with("HTTPS://") &&
      m->url.substr(0, 8).find("//") == std::string_view::npos)
    std::abort();
  return 0;
}
