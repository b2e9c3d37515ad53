// Texts compiled into the program at build time.
#pragma once
#include <string_view>

namespace tavrin {
// flavours.json with the build values filled in.
std::string_view embedded_flavours_json();
}  // namespace tavrin
