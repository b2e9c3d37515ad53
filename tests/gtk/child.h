// Child-process scenarios: the test binary started again with --child=<name> runs one
// scenario instead of the tests, so that a test can watch a real process end, restart or hand
// its arguments to another instance.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::test {

// args: the whole command line, program path first.
using ChildMain = int (*)(const std::vector<std::string>& args);

struct ChildScenario {
  ChildScenario(const char* name, ChildMain main);
};

#define TAVRIN_CHILD(name)                                                          \
  static int name##_child(const std::vector<std::string>& args);                    \
  static const ::tavrin::test::ChildScenario name##_scenario(#name, &name##_child); \
  static int name##_child(const std::vector<std::string>& args)

// When argv[1] is --child=<name>, runs that scenario and gives its status.
std::optional<int> run_child_scenario(int argc, char** argv);

// The running test binary.
std::string self_path();

struct ChildOptions {
  std::map<std::string, std::string> env;  // added to (or replacing in) this environment
  std::string cwd;
  std::chrono::milliseconds timeout{30000};
  bool own_process_group = false;  // the process leads a group of its own
};

struct ChildResult {
  bool exited = false;  // ended by itself; else killed by `signal`
  int code = -1;
  int signal = 0;
  bool timed_out = false;
  std::string out;
  std::string err;
};

// A started process whose output goes to files.
struct Process {
  int pid = -1;
  std::string out_path;
  std::string err_path;
  std::string error;  // why it did not start
};

Process start_process(const std::vector<std::string>& args, const ChildOptions& options = {});
// Waits for the process (killing it after `timeout`) and collects its output.
ChildResult wait_process(Process& process, std::chrono::milliseconds timeout);
// Runs `args` (program first), waits for it and collects its output.
ChildResult run_process(const std::vector<std::string>& args, const ChildOptions& options = {});
// Runs this binary with --child=<scenario> followed by `args`.
ChildResult run_child(const std::string& scenario, const std::vector<std::string>& args,
                      const ChildOptions& options = {});

// Files the scenarios use to talk to the test.
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& text);
void append_line(const std::string& path, const std::string& line);
// Waits until `path` exists (up to `timeout`).
bool wait_for_file(const std::string& path, std::chrono::milliseconds timeout);

}  // namespace tavrin::test
