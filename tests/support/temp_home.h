// A fresh, empty HOME for one test (a TempFolder), removed afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "shell/linux/home_folders_linux.h"
#include "temp_folder.h"

namespace tavrin::test {

// The home folder as the program is handed it on Linux: it follows the HOME a TempHome sets.
inline const platform::HomeFolders& system_home() {
  static const platform::LinuxHomeFolders home;
  return home;
}

class TempHome {
 public:
  TempHome() {
    if (const char* old = std::getenv("HOME")) old_ = old;
    ::setenv("HOME", path_.c_str(), 1);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
  ~TempHome() {
    if (old_) {
      ::setenv("HOME", old_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }
  const std::string& path() const { return path_; }

 private:
  TempFolder folder_;
  std::string path_ = folder_.path().string();
  std::optional<std::string> old_;
};

}  // namespace tavrin::test
