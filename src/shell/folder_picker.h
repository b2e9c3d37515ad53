// The system's choose-a-folder panel: a title, no start folder, no parent window.
#pragma once

#include <optional>
#include <string>

namespace tavrin::platform {

class FolderPicker {
 public:
  virtual ~FolderPicker() = default;
  // Shows the panel and waits: the chosen folder's path, or none when nothing was chosen.
  // Call it from a task, never from the main thread.
  virtual std::optional<std::string> pick_folder(const std::string& title) = 0;
};

}  // namespace tavrin::platform
