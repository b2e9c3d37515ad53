// Stands in for the window manager that Xvfb lacks: records the state changes that windows
// ask of it and grants them as a window manager does, by setting _NET_WM_STATE on the window.
#pragma once

#include <string>
#include <vector>

namespace tavrin::test {

class FakeWindowManager {
 public:
  // Main thread, as long as it lives.
  FakeWindowManager();
  FakeWindowManager(const FakeWindowManager&) = delete;
  FakeWindowManager& operator=(const FakeWindowManager&) = delete;
  ~FakeWindowManager();

  // "add _NET_WM_STATE_FULLSCREEN", "remove ...", "toggle ...", "iconify".
  std::vector<std::string> requests;
};

}  // namespace tavrin::test
