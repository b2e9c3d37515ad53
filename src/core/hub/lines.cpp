/*
 * Splits text into views into the caller's text, which must outlive them.
 */
#include "core/hub/lines.h"

namespace tavrin::hub {

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl == std::string_view::npos) {
      text = {};
    } else {
      text.remove_prefix(nl + 1);
      // A final line with no "\n" after it keeps any trailing "\r".
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    }
    lines.push_back(line);
  }
  return lines;
}

}  // namespace tavrin::hub
