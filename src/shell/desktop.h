// Services of the user's desktop that the program's logic asks for.
#pragma once

#include <optional>
#include <string>

namespace tavrin::platform {

class Desktop {
 public:
  virtual ~Desktop() = default;
  // The user's download folder as the desktop names it, if it names one.
  virtual std::optional<std::string> download_folder() = 0;
  // Shows the file selected in the file manager (else opens its folder). Blocks; call it from a
  // task.
  virtual void reveal_file(const std::string& path) = 0;
  // Hands a URL to the system's default handler. Returns at once.
  virtual void open_outside(const std::string& url) = 0;
};

}  // namespace tavrin::platform
