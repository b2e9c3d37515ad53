// Native message dialogs: a title, a message, a level and up to three buttons.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::platform {

struct MessageDialog {
  enum class Level { Info, Warning, Error };
  std::string title;
  std::string message;
  Level level = Level::Info;
  // Up to three; empty means the platform's single OK button.
  std::vector<std::string> buttons;
  // The window the dialog is attached to; empty for a dialog that stands alone.
  std::string parent_label;
  // The button that has the focus when the dialog opens, which Enter presses.
  std::size_t default_button = 0;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Shows the dialog and waits for the answer: the index of the pressed button (0 for the
  // platform's OK), or none when the dialog was dismissed otherwise. Call it from a task, never
  // from the main thread.
  virtual std::optional<std::size_t> show(const MessageDialog& dialog) = 0;
};

}  // namespace tavrin::platform
