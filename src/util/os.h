// Small helpers around system calls: the system's words for an errno value, and a write that
// survives a reader that has gone.
#pragma once

#include <string>
#include <string_view>

namespace tavrin {

// The text of an errno value as the system words it, with its number: "... (os error 2)".
std::string system_error_text(int err);

// Writes all of `data`, retrying interrupted and partial writes, without raising SIGPIPE when
// the reader is gone. False on any other error.
bool write_all(int fd, std::string_view data);

}  // namespace tavrin
