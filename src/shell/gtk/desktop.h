// The user's desktop through GIO: the XDG download folder, and a file shown in the file
// manager over the session bus (org.freedesktop.FileManager1), else its folder opened.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/desktop.h"
#include "shell/process.h"

namespace tavrin::platform {

class GioDesktop final : public Desktop {
 public:
  explicit GioDesktop(std::shared_ptr<Spawner> spawner) : spawner_(std::move(spawner)) {}
  // None when the desktop names no download folder or names the home folder itself (what
  // xdg-user-dirs writes for a folder the user switched off).
  std::optional<std::string> download_folder() override;
  void reveal_file(const std::string& path) override;
  void open_outside(const std::string& url) override;

 private:
  std::shared_ptr<Spawner> spawner_;  // xdg-open, as every child, through it
};

// The steps of reveal_file. Each is true when the request was handed on.
bool show_item_in_file_manager(std::string_view file_uri);
bool open_folder(Spawner& spawner, std::string_view folder_uri);

}  // namespace tavrin::platform
