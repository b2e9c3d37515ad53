/*
 * Reads and replaces small files and creates folder chains on POSIX descriptors, turning each
 * system failure into strerror text plus the errno number. In write_file the path is split into
 * folder and name, the folder is opened once, stale temporaries of ended processes are swept, and
 * a fresh temporary is written, flushed and renamed over the target. The only state shared between
 * calls is an atomic counter for temporary names.
 */
#include "util/fs.h"

#include "util/unique_fd.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace tavrin::fs {
namespace {

std::string system_error(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

using Fd = UniqueFd;

struct Place {
  std::string folder;  // "." for a bare name
  std::string name;
};

// Splits at the last slash: "a/b" gives {"a","b"}, "/x" gives {"/","x"}, and "dir/" gives an empty
// name, which write_file refuses as EISDIR.
Place place_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// ".<name>.tmp-<pid>-<n>": the pid tells a leftover of an ended process from a write under way.
// The name is cut so that the temporary one fits where the name itself fits.
std::string temp_prefix(const std::string& name) { return "." + name.substr(0, 200) + ".tmp-"; }

// Only a whole, positive decimal pid can count as gone; text that does not parse, a live process,
// or one kill may not signal (EPERM) keeps the file. Zero and negatives are refused because kill
// would address process groups.
bool process_is_gone(std::string_view pid_text) {
  pid_t pid = 0;
  const auto [end, ec] = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
  if (ec != std::errc() || end != pid_text.data() + pid_text.size() || pid <= 0) return false;
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// The folder is reopened through "." because fdopendir takes over its descriptor and closedir
// closes it, while the caller's folder descriptor must stay open. E.g. ".a.tmp-4711-0" is removed
// once process 4711 has ended.
void remove_leftovers(int folder, const std::string& name) {
  const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return;
  }
  const std::string prefix = temp_prefix(name);
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view entry(e->d_name);
    if (!entry.starts_with(prefix)) continue;
    const std::string_view rest = entry.substr(prefix.size());
    if (process_is_gone(rest.substr(0, rest.find('-')))) ::unlinkat(folder, e->d_name, 0);
  }
  ::closedir(dir);
}

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(system_error(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return Ok{};
}

}  // namespace

Result<std::string> read_file(const std::string& path, std::size_t max_bytes) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return unexpected(system_error(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return unexpected(system_error(errno));
  if (!S_ISREG(st.st_mode)) return unexpected("not a regular file");
  // Exactly max_bytes passes; the running check in the loop catches a file that grows after this
  // fstat.
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes)
    return unexpected("larger than " + std::to_string(max_bytes) + " bytes");
  std::string out;
  char buf[16384];
  while (true) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(system_error(errno));
    }
    if (n == 0) return out;
    // The file may grow while it is read.
    if (out.size() + static_cast<std::size_t>(n) > max_bytes)
      return unexpected("larger than " + std::to_string(max_bytes) + " bytes");
    out.append(buf, static_cast<std::size_t>(n));
  }
}

Result<void> write_file(const std::string& path, std::string_view bytes) {
  // Two threads of one process writing the same path at once get different temporary names.
  static std::atomic<unsigned> serial{0};
  const Place place = place_of(path);
  if (place.name.empty()) return unexpected(system_error(EISDIR));
  const Fd folder(::open(place.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return unexpected(system_error(errno));
  remove_leftovers(folder.get(), place.name);

  const std::string temp = temp_prefix(place.name) + std::to_string(::getpid()) + "-" +
                           std::to_string(serial.fetch_add(1));
  Fd out(::openat(folder.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  0666));
  if (!out) return unexpected(system_error(errno));
  // errno is read as the argument when fail is called, before unlinkat can change it.
  const auto fail = [&](int err) -> Result<void> {
    ::unlinkat(folder.get(), temp.c_str(), 0);
    return unexpected(system_error(err));
  };
  if (auto ok = write_all(out.get(), bytes); !ok) {
    ::unlinkat(folder.get(), temp.c_str(), 0);
    return ok;
  }
  if (::fsync(out.get()) != 0) return fail(errno);
  // release hands the descriptor over so UniqueFd does not close it again, and close's result is
  // checked because a delayed write error can show there.
  if (::close(out.release()) != 0) return fail(errno);
  if (::renameat(folder.get(), temp.c_str(), folder.get(), place.name.c_str()) != 0)
    return fail(errno);
  // The rename itself is on disk only once the folder is.
  if (::fsync(folder.get()) != 0) return unexpected(system_error(errno));
  return Ok{};
}

// mkdir is called on each prefix ending before a slash or at the end: "/a/b" tries "/a", then
// "/a/b"; starting at 1 skips the empty prefix of an absolute path. EEXIST passes only when stat
// shows a directory, and errno is saved first because stat may overwrite it.
Result<void> create_dir_all(const std::string& path, unsigned mode) {
  if (path.empty()) return unexpected("empty path");
  for (std::size_t i = 1; i <= path.size(); ++i) {
    if (i != path.size() && path[i] != '/') continue;
    const std::string part = path.substr(0, i);
    if (::mkdir(part.c_str(), mode) == 0) continue;
    const int err = errno;
    struct stat st {};
    if (err == EEXIST && ::stat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return unexpected(system_error(err));
  }
  return Ok{};
}

// A slash is added only when a is non-empty and lacks one: ("a","b") and ("a/","b") give "a/b",
// ("","b") gives "b".
std::string join(std::string_view a, std::string_view b) {
  std::string out(a);
  if (!out.empty() && out.back() != '/') out += '/';
  out += b;
  return out;
}

}  // namespace tavrin::fs
