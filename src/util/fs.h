// Small file-system helpers with error texts instead of exceptions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "util/result.h"

namespace tavrin::fs {

// The files the program keeps (settings, state, pid files) are a few KiB at most.
inline constexpr std::size_t kKeptFileLimit = 64 * 1024;

// The whole of a regular file of at most `max_bytes`; the error is the system's text. The file
// is opened without blocking, so a FIFO, a device or a link to one is refused, never waited on
// or read without end.
Result<std::string> read_file(const std::string& path, std::size_t max_bytes = kKeptFileLimit);
// Replaces the file whole: the bytes go to a new file beside it (mode 0666 before the umask),
// which is flushed to disk and renamed over the old one, and the folder is flushed too. A crash
// or a full disk leaves the old file or the new one, never a part. Temporary files that an
// earlier, ended process left beside it are removed.
Result<void> write_file(const std::string& path, std::string_view bytes);
// Creates the folder and any missing parents with the given mode (before the umask).
Result<void> create_dir_all(const std::string& path, unsigned mode = 0777);
std::string join(std::string_view a, std::string_view b);

}  // namespace tavrin::fs
