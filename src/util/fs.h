// Small file-system helpers with error texts instead of exceptions.
#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

namespace tavrin::fs {

// The whole file; the error is the system's text.
Result<std::string> read_file(const std::string& path);
// Creates or truncates the file and writes all bytes (mode 0666 before the umask).
Result<void> write_file(const std::string& path, std::string_view bytes);
// Creates the folder and any missing parents with the given mode (before the umask).
Result<void> create_dir_all(const std::string& path, unsigned mode = 0777);
std::string join(std::string_view a, std::string_view b);

}  // namespace tavrin::fs
