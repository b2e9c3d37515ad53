// The window-state component's file: per window label, the normal (not maximized) size and
// position and the maximized and full-screen flags. Read leniently: a missing or broken file,
// or a broken entry, counts as nothing remembered.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace tavrin::platform {

struct WindowGeometry {
  int width = 0;
  int height = 0;
  std::optional<int> x;  // both or neither
  std::optional<int> y;
  bool maximized = false;
  bool fullscreen = false;

  bool operator==(const WindowGeometry&) const = default;
};

using WindowGeometries = std::map<std::string, WindowGeometry, std::less<>>;

WindowGeometries parse_window_states(std::string_view text);
std::string serialize_window_states(const WindowGeometries& states);

class WindowStateStore {
 public:
  explicit WindowStateStore(std::filesystem::path file);

  const std::filesystem::path& file() const { return file_; }
  std::optional<WindowGeometry> get(std::string_view label) const;
  void put(std::string_view label, const WindowGeometry& geometry);
  // Writes every entry, creating the folder; the file is replaced atomically.
  Result<void, std::string> save() const;

 private:
  std::filesystem::path file_;
  WindowGeometries states_;
};

}  // namespace tavrin::platform
