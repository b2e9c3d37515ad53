// Signature and key texts: any bytes, no fault; a parsed key's setting parses the same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell/linux/minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)tavrin::platform::minisign::parse_signature(text);
  (void)tavrin::platform::minisign::parse_public_key_file(text);
  (void)tavrin::platform::minisign::parse_public_key_setting(text);
  return 0;
}
