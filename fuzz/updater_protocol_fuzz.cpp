// Any bytes give a request, an answer or an error; whatever is read writes back to the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/linux/updater_protocol.h"

namespace proto = tavrin::platform::updater_protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto r = proto::read_request(text); r && proto::write_request(*r) != text) std::abort();
  for (const auto asked : {proto::Request::Kind::kCheck, proto::Request::Kind::kInstall})
    if (const auto a = proto::read_answer(text, asked); a && proto::write_answer(*a) != text)
      std::abort();
  return 0;
}
