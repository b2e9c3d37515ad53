// GTK reads button and model-menu labels for mnemonics; the program's own texts have none.
#pragma once

#include <string>
#include <string_view>

namespace tavrin::platform {

// The text with every "_" doubled, so GTK shows it as written.
inline std::string literal_label(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

}  // namespace tavrin::platform
