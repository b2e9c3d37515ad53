#include "shell/gtk/process_end.h"

#include <linux/close_range.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace tavrin::platform {

void end_process(int code, bool clean) {
  std::fflush(nullptr);
  if (clean) std::exit(code);
  ::_exit(code);
}

std::string program_path() {
  std::string path(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) return "/proc/self/exe";
  path.resize(static_cast<std::size_t>(n));
  // A replaced file: the kernel marks the link, the new file sits at the same path.
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.size() > kDeleted.size() && path.ends_with(kDeleted))
    path.resize(path.size() - kDeleted.size());
  return path;
}

void exec_program(const std::vector<std::string>& args) {
  const std::string path = program_path();
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  if (argv.empty()) argv.push_back(const_cast<char*>(path.c_str()));
  argv.push_back(nullptr);
  std::fflush(nullptr);
  // The new program must not inherit this one's bus connection or other handles.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execv(path.c_str(), argv.data());
  ::execv("/proc/self/exe", argv.data());
  std::fprintf(stderr, "the program could not be started again: %s\n", std::strerror(errno));
  std::abort();
}

}  // namespace tavrin::platform
