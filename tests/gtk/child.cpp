/*
 * Runs test scenarios in child processes of this same test binary and collects what they print.
 * Each ChildScenario registers a named entry point in a map while static objects are built, and
 * run_child_scenario, called with the program's arguments, dispatches `--child=<name>` to it.
 * run_child starts this binary again through /proc/self/exe with that flag. start_process spawns
 * with the inherited environment plus overrides and stdout and stderr sent to temporary files, and
 * wait_process polls until exit or deadline, then reads and deletes those files. The file helpers
 * let parent and child pass state through the filesystem.
 */
#include "child.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

// The parent's environment, copied into every spawned child by start_process.
extern char** environ;

namespace tavrin::test {
namespace {

// A function-local static, so ChildScenario objects built during other files' static
// initialization can register whatever the initialization order.
std::map<std::string, ChildMain>& scenarios() {
  static std::map<std::string, ChildMain> all;
  return all;
}

// mkstemp only reserves a unique name; the descriptor is closed at once, and the child reopens the
// file with O_TRUNC. If mkstemp fails, the unchanged template is returned.
std::string temp_file() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tavrin-child-XXXXXX").string();
  const int fd = ::mkstemp(tmpl.data());
  if (fd >= 0) ::close(fd);
  return tmpl;
}

}  // namespace

// A second registration under the same name replaces the first.
ChildScenario::ChildScenario(const char* name, ChildMain main) { scenarios()[name] = main; }

std::optional<int> run_child_scenario(int argc, char** argv) {
  constexpr std::string_view kFlag = "--child=";
  // nullopt means this is not a child run, so the caller carries on as the normal test program.
  if (argc < 2 || !std::string_view(argv[1]).starts_with(kFlag)) return std::nullopt;
  const std::string name(std::string_view(argv[1]).substr(kFlag.size()));
  const auto it = scenarios().find(name);
  if (it == scenarios().end()) {
    std::fprintf(stderr, "no child scenario %s\n", name.c_str());
    return 2;
  }
  // The scenario gets the whole argv, with the program path at [0] and the flag at [1].
  return it->second(std::vector<std::string>(argv, argv + argc));
}

std::string self_path() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

Process start_process(const std::vector<std::string>& args, const ChildOptions& options) {
  Process process;
  process.out_path = temp_file();
  process.err_path = temp_file();

  // A map, so options.env overrides inherited values with the same key; entries without '=' are
  // dropped.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [k, v] : options.env) env[k] = v;
  std::vector<std::string> env_text;
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  // These pointers point into env_text, which must outlive the spawn call.
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text = args;
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input comes from /dev/null, so a child never waits on the test's terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, process.out_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, process.err_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (options.own_process_group) {
    // Process group 0 makes the child's own pid its group id, so it and its descendants can be
    // signalled as one group.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    // pid keeps its default, and wait_process puts this text in front of err.
    process.error = std::string("cannot start ") + args[0] + ": " + std::strerror(spawned);
  } else {
    process.pid = pid;
  }
  return process;
}

ChildResult wait_process(Process& process, std::chrono::milliseconds timeout) {
  ChildResult result;
  if (process.pid > 0) {
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      // Polls with WNOHANG every 10 ms until the child is reaped or the deadline passes.
      if (::waitpid(process.pid, &status, WNOHANG) == process.pid) break;
      if (std::chrono::steady_clock::now() > deadline) {
        result.timed_out = true;
        ::kill(process.pid, SIGKILL);
        ::waitpid(process.pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    process.pid = -1;
    result.exited = WIFEXITED(status);
    // For example, a timed-out child gives exited false, code -1 and signal 9.
    result.code = result.exited ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  result.out = read_file(process.out_path);
  result.err = process.error + read_file(process.err_path);
  // The files are deleted, so a Process's output can be read only once.
  std::filesystem::remove(process.out_path);
  std::filesystem::remove(process.err_path);
  return result;
}

ChildResult run_process(const std::vector<std::string>& args, const ChildOptions& options) {
  Process process = start_process(args, options);
  return wait_process(process, options.timeout);
}

ChildResult run_child(const std::string& scenario, const std::vector<std::string>& args,
                      const ChildOptions& options) {
  std::vector<std::string> all{self_path(), "--child=" + scenario};
  all.insert(all.end(), args.begin(), args.end());
  return run_process(all, options);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& path, const std::string& text) {
  // Written aside and renamed, so a reader never sees half of it.
  const std::string temp = path + ".part";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
  }
  // Within one directory a POSIX rename replaces the target atomically.
  std::filesystem::rename(temp, path);
}

void append_line(const std::string& path, const std::string& line) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << line << '\n';
}

// Polls every 10 ms; since write_file renames into place, the file is complete once it appears.
bool wait_for_file(const std::string& path, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!std::filesystem::exists(path)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace tavrin::test
