// Start-up cost of tavrin-hospital against a bare WebKitGTK window on the same start page: the
// time from launch to the start page loaded, the CPU time the process tree (the program and
// every WebKit helper process under it) used until then, the peak memory of the program's own
// process and of the whole tree, with the ratio of each; and the tree's CPU per second while
// the start page waits for its portal afterwards. The program's own minor page faults until
// loaded are printed too: unlike time and PSS (which moves with what other programs on the
// machine map), they hardly move when the machine is busy.
//
// Both programs run unmodified in one session of their own: one Xvfb, one session bus and one
// fresh HOME (removed at the end) whose stored backend choice makes the start page, not the
// choice page, load. Warm-up launches fill the session's caches and start its bus services, as
// a desktop session has them. The proxy variables point at a proxy here: the start page checks
// its portal with a HEAD request as soon as its script has run, and the moment that request
// reaches the proxy is "loaded", for both programs alike. The proxy answers 502, so neither
// leaves the start page.

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "shell/linux/gpu.h"
#include "url/form_urlencoded.h"
#include "util/unique_fd.h"

extern char** environ;

namespace tavrin::bench {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr double kTarget = 1.05;
// When the tree's idle CPU is sampled, counted from the start page's check reaching the proxy.
struct IdleWindow {
  milliseconds after;
  milliseconds length;
};
// The launches compared with the bare window: the page waits (its portal never comes).
constexpr IdleWindow kCompareIdle{milliseconds(3000), milliseconds(5000)};
// The two waits the goal is about, each in the state it holds: the opening line with its
// spinner while the check is unanswered (the page gives the check up at 8 s), and the card
// a PC may sit on for hours, past its first countdowns.
constexpr IdleWindow kOpeningIdle{milliseconds(1500), milliseconds(5000)};
constexpr IdleWindow kCardIdle{milliseconds(10000), milliseconds(30000)};
// Launches a wait is measured over: the opening is short and varies more.
constexpr int kOpeningRuns = 5;
constexpr int kCardRuns = 3;
constexpr double kIdleTarget = 0.02;  // CPU seconds per second
constexpr auto kSampleEvery = milliseconds(50);
constexpr auto kStartLimit = std::chrono::seconds(20);
// Lets the session settle after a program has ended.
constexpr auto kPause = milliseconds(300);
constexpr std::string_view kSessionMark = "TAVRIN_BENCH_SESSION";
// "<out>,<err>": the descriptors the session passes our standard output and error on; its
// own go to /dev/null, away from the report.
constexpr std::string_view kStdioVariable = "TAVRIN_BENCH_STDIO";
constexpr std::string_view kIdentifier = "net.tavrin.desktop.hospital";

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

using Fd = UniqueFd;

// ---------------------------------------------------------------------------------------------
// The proxy both programs are pointed at. It notes when the start page's portal check arrives
// (a CONNECT to the portal's host, or a plain request for its check address) and answers every
// request with 502.

class CheckProxy {
 public:
  explicit CheckProxy(std::string host) : host_(std::move(host)) {}
  CheckProxy(const CheckProxy&) = delete;
  CheckProxy& operator=(const CheckProxy&) = delete;
  ~CheckProxy() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  bool listen() {
    listen_ = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listen_.get() < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listen_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_.get(), 64) != 0 ||
        ::getsockname(listen_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      return false;
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
    return true;
  }

  int port() const { return port_; }

  // What the proxy does with a request from now on: refuse it with 502, close the connection
  // unanswered (the page's check fails and it shows its card), or hold it open unanswered (the
  // check waits until the page gives it up).
  enum class Mode { kRefuse, kClose, kHold };
  void set_mode(Mode mode) { mode_ = mode; }

  // Forgets what earlier runs sent.
  void arm() {
    const std::lock_guard lock(mutex_);
    hit_.reset();
    seen_.clear();
    held_.clear();
  }

  std::optional<Clock::time_point> hit() const {
    const std::lock_guard lock(mutex_);
    return hit_;
  }

  std::vector<std::string> seen() const {
    const std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{listen_.get(), POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      Fd conn(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (conn.get() >= 0) answer(std::move(conn));
    }
  }

  // Reads the request line only: it names the host (CONNECT) or the whole address.
  void answer(Fd conn) {
    const int fd = conn.get();
    std::string head;
    char buf[2048];
    while (head.find("\r\n") == std::string::npos && head.size() < 8192) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 1000) <= 0) break;
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      head.append(buf, static_cast<std::size_t>(n));
    }
    const auto at = Clock::now();
    const std::string line = head.substr(0, head.find("\r\n"));
    const bool check =
        line.starts_with("CONNECT " + host_ + ":443 ") ||
        line.find("//" + host_ + "/manifest.webmanifest?desktop-check=") != std::string::npos;
    const std::lock_guard lock(mutex_);
    if (check && !hit_) hit_ = at;
    seen_.push_back(line);
    if (mode_ == Mode::kHold) held_.push_back(std::move(conn));
    if (mode_ != Mode::kRefuse) return;
    static constexpr std::string_view kRefuse =
        "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    (void)::send(fd, kRefuse.data(), kRefuse.size(), MSG_NOSIGNAL);
  }

  std::string host_;
  Fd listen_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<Mode> mode_{Mode::kRefuse};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::optional<Clock::time_point> hit_;
  std::vector<std::string> seen_;
  std::vector<Fd> held_;
};

// ---------------------------------------------------------------------------------------------
// Memory of a process tree.

struct ProcessMemory {
  pid_t pid;
  std::string name;
  long pss_kb;
  long uss_kb;  // private pages only: what no other process shares
  long rss_kb;
};

// The fields of /proc/<pid>/stat from the state (field 3) to field `last`, numbered as proc(5)
// numbers them: fields[f - 3] is field f. Empty when the process is gone.
std::vector<std::string> stat_fields(pid_t pid, int last) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return {};
  // The name in parentheses may hold spaces; the fields after it do not.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream rest(stat.substr(close + 1));
  std::vector<std::string> fields;
  for (std::string field; static_cast<int>(fields.size()) < last - 2 && rest >> field;)
    fields.push_back(std::move(field));
  if (static_cast<int>(fields.size()) < last - 2) return {};
  return fields;
}

std::optional<pid_t> parent_of(pid_t pid) {
  const auto fields = stat_fields(pid, 4);  // ppid (4)
  if (fields.empty()) return std::nullopt;
  return static_cast<pid_t>(std::atol(fields[4 - 3].c_str()));
}

std::vector<pid_t> process_tree(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    const pid_t pid = std::stoi(name);
    if (const auto ppid = parent_of(pid)) children.emplace(*ppid, pid);
  }
  std::vector<pid_t> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    const auto [from, to] = children.equal_range(tree[i]);
    for (auto it = from; it != to; ++it) tree.push_back(it->second);
  }
  return tree;
}

std::optional<ProcessMemory> process_memory(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid);
  std::ifstream rollup(dir + "/smaps_rollup");
  ProcessMemory m{pid, {}, -1, 0, -1};
  // After the address-range line: "Name:   <n> kB" lines.
  for (std::string line; std::getline(rollup, line);) {
    const std::string_view name = std::string_view(line).substr(0, line.find(':') + 1);
    const long kb = std::atol(line.c_str() + name.size());
    if (name == "Pss:") m.pss_kb = kb;
    if (name == "Rss:") m.rss_kb = kb;
    if (name == "Private_Clean:" || name == "Private_Dirty:") m.uss_kb += kb;
  }
  if (m.pss_kb < 0 || m.rss_kb < 0) return std::nullopt;  // gone, or a zombie
  std::ifstream comm(dir + "/comm");
  std::getline(comm, m.name);
  return m;
}

struct TreeMemory {
  long pss_kb = 0;
  long uss_kb = 0;
  long rss_kb = 0;
  std::vector<ProcessMemory> processes;
};

TreeMemory tree_memory(pid_t root) {
  TreeMemory t;
  for (const pid_t pid : process_tree(root)) {
    if (const auto m = process_memory(pid)) {
      t.pss_kb += m->pss_kb;
      t.uss_kb += m->uss_kb;
      t.rss_kb += m->rss_kb;
      t.processes.push_back(*m);
    }
  }
  return t;
}

// The minor page faults of one process so far: pages it touched for the first time, which
// depend on what it maps and writes, not on what else the machine runs.
long minor_faults(pid_t pid) {
  const auto fields = stat_fields(pid, 10);  // minflt (10)
  return fields.empty() ? 0 : std::atol(fields[10 - 3].c_str());
}

// Clock ticks one process has used, its reaped children included.
long long process_cpu_ticks(pid_t pid) {
  const auto fields = stat_fields(pid, 17);  // utime (14), stime, cutime, cstime (17)
  long long total = 0;
  if (!fields.empty())
    for (int f = 14; f <= 17; ++f) total += std::atoll(fields[f - 3].c_str());
  return total;
}

double ticks_to_seconds(long long ticks) {
  static const long per_second = ::sysconf(_SC_CLK_TCK);
  return static_cast<double>(ticks) / static_cast<double>(per_second > 0 ? per_second : 100);
}

// CPU seconds the process tree has used, reaped children included.
double tree_cpu_seconds(pid_t root) {
  long long total = 0;
  for (const pid_t pid : process_tree(root)) total += process_cpu_ticks(pid);
  return ticks_to_seconds(total);
}

// Nanoseconds each thread of the tree has run, by process and thread. Ticks count in whole 10 ms
// per process, too coarse for a wait that uses a few ms a second.
using ThreadTimes = std::map<std::pair<pid_t, pid_t>, long long>;

ThreadTimes tree_thread_times(pid_t root) {
  ThreadTimes times;
  for (const pid_t pid : process_tree(root)) {
    const auto tasks = std::filesystem::path("/proc") / std::to_string(pid) / "task";
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
      std::ifstream in(task.path() / "schedstat");
      long long ns = 0;
      if (in >> ns) times[{pid, std::atoi(task.path().filename().c_str())}] = ns;
    }
  }
  return times;
}

// The CPU seconds each process's threads ran between two readings, by pid. A thread that ended
// in between is missed from its last reading on.
std::map<pid_t, double> cpu_between(const ThreadTimes& from, const ThreadTimes& to) {
  std::map<pid_t, double> used;
  for (const auto& [thread, ns] : to) {
    const auto before = from.find(thread);
    const long long delta = ns - (before == from.end() ? 0 : before->second);
    used[thread.first] += static_cast<double>(std::max(0LL, delta)) / 1e9;
  }
  return used;
}

// Where the idle CPU went: each process's share over the idle window.
void print_idle_by_process(const std::map<pid_t, double>& used, double seconds) {
  for (const auto& [pid, cpu] : used) {
    std::string name;
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::getline(comm, name);
    std::fprintf(stderr, "  idle %-16s %.4f s per s\n", name.c_str(), cpu / seconds);
  }
}

// ---------------------------------------------------------------------------------------------
// One launch.

struct Program {
  std::string label;
  std::vector<std::string> argv;
};

struct Run {
  double start_ms;
  double cpu_to_load_s = 0;
  double idle_cpu_per_s = 0;
  long ui_peak_pss_kb = 0;
  long ui_faults_to_load = 0;
  TreeMemory peak;
  std::optional<double> own_load_ms;  // the bare program's own load-finished, for comparison
  std::vector<std::string> requests;
};

// The session's fresh HOME with the network backend already chosen, removed afterwards.
class TempHome {
 public:
  TempHome() {
    std::string templ = (std::filesystem::temp_directory_path() / "tavrin-bench-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) return;
    path_ = templ;
    const auto folder = path_ / "Library" / "Application Support" / std::string(kIdentifier);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::ofstream(folder / "backend.json") << R"({"version":1,"backend":"network"})" << '\n';
    if (!std::filesystem::exists(folder / "backend.json")) remove();
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
  ~TempHome() { remove(); }
  bool ok() const { return !path_.empty(); }
  std::string str() const { return path_.string(); }

 private:
  void remove() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    path_.clear();
  }

  std::filesystem::path path_;
};

// Our environment without the named variables.
std::vector<std::string> env_without(std::span<const std::string_view> names) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry = *e;
    const std::string_view name = entry.substr(0, entry.find('='));
    if (std::find(names.begin(), names.end(), name) == names.end()) env.emplace_back(entry);
  }
  return env;
}

// The environment of a launch: the session's, with every proxy variable naming ours. WebKit's
// renderer is left to each program: both make the program's choice (platform::choose_renderer)
// before their first web view, so both paint alike.
std::vector<std::string> child_env(int proxy_port) {
  static constexpr std::string_view kReplaced[] = {
      "http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy",
      "ALL_PROXY",  "no_proxy",    "NO_PROXY",   kSessionMark,  kStdioVariable};
  auto env = env_without(kReplaced);
  const std::string proxy = "http://127.0.0.1:" + std::to_string(proxy_port);
  for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"})
    env.push_back(std::string(name) + "=" + proxy);
  return env;
}

std::vector<char*> c_strings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (std::string& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

bool alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// Ends the launched program and every helper seen under it.
void end_tree(pid_t pid, const std::set<pid_t>& helpers) {
  ::kill(-pid, SIGTERM);
  const auto limit = Clock::now() + std::chrono::seconds(3);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > limit) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(milliseconds(20));
  }
  // Sandboxed helpers run in sessions of their own; they end with their parent.
  const auto helpers_limit = Clock::now() + std::chrono::seconds(2);
  for (const pid_t h : helpers) {
    while (alive(h) && Clock::now() < helpers_limit) std::this_thread::sleep_for(milliseconds(20));
    if (alive(h)) ::kill(h, SIGKILL);
  }
}

std::optional<double> own_load_ms(const std::string& out, Clock::time_point launched) {
  const auto at = out.find("load-finished ");
  if (at == std::string::npos) return std::nullopt;
  const long long ns = std::atoll(out.c_str() + at + 14);
  const Clock::time_point when{std::chrono::nanoseconds(ns)};
  return ms_between(launched, when);
}

std::optional<Run> run_once(const Program& program, CheckProxy& proxy, bool verbose,
                            std::chrono::milliseconds settle, IdleWindow idle = kCompareIdle) {
  auto env = child_env(proxy.port());
  auto args = program.argv;
  auto envp = c_strings(env);
  auto argv = c_strings(args);
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  Fd out_read(out[0]);
  Fd out_write(out[1]);
  const Fd devnull(::open("/dev/null", O_WRONLY | O_CLOEXEC));

  proxy.arm();
  const auto launched = Clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    ::setpgid(0, 0);
    ::dup2(out_write.get(), STDOUT_FILENO);
    if (!verbose) ::dup2(devnull.get(), STDERR_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  ::setpgid(pid, pid);
  out_write.reset();
  ::fcntl(out_read.get(), F_SETFL, O_NONBLOCK);

  Run run{};
  std::set<pid_t> helpers;
  std::string stdout_text;
  std::optional<Clock::time_point> loaded;
  bool exited = false;
  std::optional<ThreadTimes> idle_from_times;
  Clock::time_point idle_from;
  while (true) {
    const auto now = Clock::now();
    if (!loaded) {
      loaded = proxy.hit();
      if (loaded) {
        run.cpu_to_load_s = tree_cpu_seconds(pid);
        run.ui_faults_to_load = minor_faults(pid);
      }
    }
    if (loaded && !idle_from_times && now >= *loaded + idle.after) {
      idle_from_times = tree_thread_times(pid);
      idle_from = now;
    }
    if (loaded && idle_from_times && now >= idle_from + idle.length && now >= *loaded + settle) {
      const double seconds = std::chrono::duration<double>(now - idle_from).count();
      const auto used = cpu_between(*idle_from_times, tree_thread_times(pid));
      double total = 0;
      for (const auto& [process, cpu] : used) total += cpu;
      run.idle_cpu_per_s = total / seconds;
      if (verbose) print_idle_by_process(used, seconds);
      break;
    }
    if (!loaded && now >= launched + kStartLimit) break;
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      break;
    }
    TreeMemory t = tree_memory(pid);
    for (const auto& p : t.processes)
      if (p.pid != pid) helpers.insert(p.pid);
    for (const auto& p : t.processes)
      if (p.pid == pid) run.ui_peak_pss_kb = std::max(run.ui_peak_pss_kb, p.pss_kb);
    if (t.pss_kb > run.peak.pss_kb) run.peak = std::move(t);
    char buf[512];
    for (ssize_t n; (n = ::read(out_read.get(), buf, sizeof buf)) > 0;)
      stdout_text.append(buf, static_cast<std::size_t>(n));
    std::this_thread::sleep_until(now + kSampleEvery);
  }
  if (!exited) end_tree(pid, helpers);
  run.requests = proxy.seen();
  if (!loaded) {
    std::fprintf(stderr, "bench_startup: %s: %s\n", program.label.c_str(),
                 exited ? "the program ended before its start page's check"
                        : "no start page check reached the proxy within 20 s");
    for (const auto& r : run.requests) std::fprintf(stderr, "  proxy saw: %s\n", r.c_str());
    return std::nullopt;
  }
  run.start_ms = ms_between(launched, *loaded);
  run.own_load_ms = own_load_ms(stdout_text, launched);
  return run;
}

// ---------------------------------------------------------------------------------------------
// Figures.

struct Figures {
  double median;
  double min;
};

Figures figures(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  const double median = n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  return {median, v.front()};
}

double mb(long kb) { return static_cast<double>(kb) / 1024.0; }

std::string breakdown(const TreeMemory& t) {
  std::string out;
  for (const auto& p : t.processes) {
    char item[96];
    std::snprintf(item, sizeof item, "%s%s %.0f", out.empty() ? "" : ", ", p.name.c_str(),
                  mb(p.pss_kb));
    out += item;
  }
  return out;
}

struct Options {
  int runs = 10;
  int warmups = 1;
  std::chrono::milliseconds settle{3000};
  bool verbose = false;
};

std::optional<Options> parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--runs" && has_value) {
      o.runs = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--warmups" && has_value) {
      o.warmups = std::max(0, std::atoi(argv[++i]));
    } else if (a == "--settle-ms" && has_value) {
      o.settle = std::chrono::milliseconds(std::max(0, std::atoi(argv[++i])));
    } else if (a == "-v" || a == "--verbose") {
      o.verbose = true;
    } else {
      std::fprintf(stderr,
                   "usage: bench_startup [--runs N] [--warmups N] [--settle-ms MS] [-v]\n"
                   "  runs (10): measured rounds, a launch of each program in turn\n"
                   "  warmups (1): launches of each before those, not counted\n"
                   "  settle-ms (3000): how long memory is sampled after the start page loaded\n");
      return std::nullopt;
    }
  }
  return o;
}

// Runs this program again in a session of its own (Xvfb, session bus, fresh HOME), so that no
// window shows on the desktop and no instance running there can take a launch over.
int run_in_own_session(char** argv, bool verbose) {
  const TempHome home;
  if (!home.ok()) {
    std::fprintf(stderr, "bench_startup: no temporary HOME: %s\n", std::strerror(errno));
    return 1;
  }
  static constexpr std::string_view kSessionVariables[] = {"HOME",
                                                           "XDG_CONFIG_HOME",
                                                           "XDG_DATA_HOME",
                                                           "XDG_CACHE_HOME",
                                                           "XDG_STATE_HOME",
                                                           "XDG_RUNTIME_DIR",
                                                           "DBUS_SESSION_BUS_ADDRESS",
                                                           "DISPLAY",
                                                           "WAYLAND_DISPLAY",
                                                           kSessionMark,
                                                           kStdioVariable};
  auto env = env_without(kSessionVariables);
  const Fd own_stdout(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 10));
  const Fd own_stderr(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 10));
  const Fd devnull(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  env.push_back("HOME=" + home.str());
  env.push_back(std::string(kSessionMark) + "=1");
  env.push_back(std::string(kStdioVariable) + "=" + std::to_string(own_stdout.get()) + "," +
                std::to_string(own_stderr.get()));
  std::vector<std::string> args = {"xvfb-run",
                                   "-a",
                                   "-s",
                                   "-screen 0 1920x1080x24",
                                   "dbus-run-session",
                                   "--",
                                   std::filesystem::read_symlink("/proc/self/exe").string()};
  for (char** a = argv + 1; *a != nullptr; ++a) args.emplace_back(*a);
  auto c_args = c_strings(args);
  auto c_env = c_strings(env);
  const pid_t pid = ::fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    ::fcntl(own_stdout.get(), F_SETFD, 0);
    ::fcntl(own_stderr.get(), F_SETFD, 0);
    if (!verbose) {
      ::dup2(devnull.get(), STDOUT_FILENO);
      ::dup2(devnull.get(), STDERR_FILENO);
    }
    ::execvpe("xvfb-run", c_args.data(), c_env.data());
    _exit(127);
  }
  // An interrupt ends the session; the HOME is still removed.
  ::signal(SIGINT, SIG_IGN);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
    std::fprintf(stderr,
                 "bench_startup: cannot run xvfb-run and dbus-run-session; install xvfb, xauth "
                 "and dbus\n");
    return 1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

struct Metric {
  const char* name;
  double (*of)(const Run&);
  const char* target = nullptr;  // the verdict's name, for the figures the target is about
};

constexpr Metric kMetrics[] = {
    {"start-up (ms)", [](const Run& r) { return r.start_ms; }, "start-up time"},
    {"peak PSS (MB)", [](const Run& r) { return mb(r.peak.pss_kb); }, "tree PSS"},
    {"CPU to load (s)", [](const Run& r) { return r.cpu_to_load_s; }, "CPU to load"},
    {"UI peak PSS (MB)", [](const Run& r) { return mb(r.ui_peak_pss_kb); }, "UI peak PSS"},
    {"idle CPU (s/s)", [](const Run& r) { return r.idle_cpu_per_s; }},
    {"peak USS (MB)", [](const Run& r) { return mb(r.peak.uss_kb); }},
    {"peak RSS (MB)", [](const Run& r) { return mb(r.peak.rss_kb); }},
    // Steady on a busy machine.
    {"UI faults, load", [](const Run& r) { return static_cast<double>(r.ui_faults_to_load); }},
};

// One measured round: each program's launch, by the programs' order, when it completed.
using Round = std::array<std::optional<Run>, 2>;

// The figure over every completed launch of program `p`.
Figures figures_of(const std::vector<Round>& rounds, std::size_t p, const Metric& metric) {
  std::vector<double> v;
  for (const Round& r : rounds)
    if (r[p]) v.push_back(metric.of(*r[p]));
  return figures(std::move(v));
}

// tavrin / bare in each round both launches completed. The two launches of a round run one
// after the other, so what the machine does at the time (other work, its clock speed) weighs on
// both alike and drops out of their ratio; the median of these is the verdict's figure.
std::vector<double> round_ratios(const std::vector<Round>& rounds, const Metric& metric) {
  std::vector<double> ratios;
  for (const Round& r : rounds)
    if (r[0] && r[1] && metric.of(*r[1]) > 0) ratios.push_back(metric.of(*r[0]) / metric.of(*r[1]));
  return ratios;
}

// Medians and minimums of both programs, the ratio of their medians, and the median of the
// rounds' ratios with the target's verdict on it for start-up time, PSS and CPU.
void report(const std::vector<Program>& programs, const std::vector<Round>& rounds) {
  std::printf("\n%-15s %-19s %-19s %s\n", "", "tavrin-hospital", "bare WebKitGTK", "tavrin / bare");
  std::printf("%-15s %9s %9s %9s %9s %9s %9s %9s\n", "", "median", "min", "median", "min",
              "medians", "mins", "rounds");
  std::vector<double> by_rounds;
  for (const Metric& metric : kMetrics) {
    const Figures a = figures_of(rounds, 0, metric);
    const Figures b = figures_of(rounds, 1, metric);
    const auto paired = round_ratios(rounds, metric);
    const double by_round = paired.empty() ? a.median / b.median : figures(paired).median;
    by_rounds.push_back(by_round);
    std::printf("%-15s %9.1f %9.1f %9.1f %9.1f %9.2f %9.2f %9.2f\n", metric.name, a.median, a.min,
                b.median, b.min, a.median / b.median, a.min / b.min, by_round);
  }
  std::printf("\nPSS by process at the peak of the last launch, MB:\n");
  for (std::size_t p = 0; p < programs.size(); ++p) {
    const auto last = std::find_if(rounds.rbegin(), rounds.rend(),
                                   [p](const Round& r) { return r[p].has_value(); });
    std::printf("  %-16s %s\n", programs[p].label.c_str(), breakdown((*last)[p]->peak).c_str());
  }
  std::printf("\ntarget: tavrin / bare <= %.2f, the median of %zu rounds' ratios\n", kTarget,
              round_ratios(rounds, kMetrics[0]).size());
  for (std::size_t m = 0; m < std::size(kMetrics); ++m)
    if (kMetrics[m].target != nullptr)
      std::printf("  %-14s %.2f  %s\n", kMetrics[m].target, by_rounds[m],
                  by_rounds[m] <= kTarget ? "met" : "NOT met");
}

// The median idle CPU of tavrin-hospital over `runs` launches in one of the start page's waits,
// with its verdict.
void wait_figure(const char* what, CheckProxy::Mode mode, IdleWindow idle, int runs,
                 const Program& program, CheckProxy& proxy, bool verbose) {
  proxy.set_mode(mode);
  std::vector<double> cpu;
  std::string each;
  for (int i = 0; i < runs; ++i) {
    std::this_thread::sleep_for(kPause);
    const auto r = run_once(program, proxy, verbose, milliseconds(0), idle);
    if (!r) continue;
    cpu.push_back(r->idle_cpu_per_s);
    char item[16];
    std::snprintf(item, sizeof item, "%s%.3f", each.empty() ? "" : " ", r->idle_cpu_per_s);
    each += item;
  }
  if (cpu.empty()) return;
  const double median = figures(cpu).median;
  char label[96];
  std::snprintf(label, sizeof label, "%s (%g s to %g s after its check)", what,
                static_cast<double>(idle.after.count()) / 1000.0,
                static_cast<double>((idle.after + idle.length).count()) / 1000.0);
  std::printf("  %-48s %.3f s per s  (goal <= %.2f) %s   [%s]\n", label, median, kIdleTarget,
              median <= kIdleTarget ? "met" : "NOT met", each.c_str());
}

std::string start_page_address() {
  const std::vector<url::FormPair> query = {
      {"portal", PORTAL_ORIGIN}, {"name", PRODUCT_NAME}, {"path", "/"}, {"mode", "start"}};
  return "tavrin-app://localhost/index.html?" + url::form_urlencoded_serialize(query);
}

int run(int argc, char** argv) {
  const auto options = parse_options(argc, argv);
  if (!options) return 2;
  if (std::getenv(std::string(kSessionMark).c_str()) == nullptr)
    return run_in_own_session(argv, options->verbose);
  if (const char* fds = std::getenv(std::string(kStdioVariable).c_str())) {
    const int out = std::atoi(fds);
    const char* comma = std::strchr(fds, ',');
    const int err = comma != nullptr ? std::atoi(comma + 1) : -1;
    if (out > STDERR_FILENO && ::dup2(out, STDOUT_FILENO) == STDOUT_FILENO) ::close(out);
    if (err > STDERR_FILENO && ::dup2(err, STDERR_FILENO) == STDERR_FILENO) ::close(err);
  }

  const std::string origin = PORTAL_ORIGIN;
  const std::string host = origin.substr(origin.find("://") + 3);
  CheckProxy proxy(host);
  if (!proxy.listen()) {
    std::fprintf(stderr, "bench_startup: the proxy cannot listen: %s\n", std::strerror(errno));
    return 1;
  }
  const std::vector<Program> programs = {
      {"tavrin-hospital", {TAVRIN_PROGRAM}},
      {"bare WebKitGTK", {BARE_PROGRAM, start_page_address()}},
  };

  std::printf("start-up: tavrin-hospital against a bare WebKitGTK window on the same start page\n");
  std::printf("  loaded: the start page's portal check (HEAD %s/manifest.webmanifest?...)\n",
              origin.c_str());
  std::printf("          reaching a proxy on 127.0.0.1:%d\n", proxy.port());
  std::printf("  memory: peaks from launch until %.1f s after loaded; PSS shares\n",
              static_cast<double>(
                  std::max(options->settle, kCompareIdle.after + kCompareIdle.length).count()) /
                  1000.0);
  std::printf("          pages out among every process mapping them, USS counts private pages\n");
  std::printf("  idle: the tree's CPU per second from %.0f s to %.0f s after loaded\n",
              static_cast<double>(kCompareIdle.after.count()) / 1000.0,
              static_cast<double>((kCompareIdle.after + kCompareIdle.length).count()) / 1000.0);
  const char* chosen = std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER");
  std::printf("  renderer: the program's choice in both, %s\n",
              chosen != nullptr     ? "as WEBKIT_DISABLE_DMABUF_RENDERER in the session says"
              : platform::has_gpu() ? "WebKit's DMA-BUF renderer (a GPU is here)"
                                    : "without WebKit's DMA-BUF renderer (no GPU here)");
  std::printf("  %d warm-up + %d measured rounds, a launch of each in turn\n\n", options->warmups,
              options->runs);
  std::printf("%-4s %-16s %9s %9s %9s %9s %6s %12s %8s %8s %8s\n", "run", "program", "start ms",
              "PSS MB", "USS MB", "RSS MB", "procs", "own load ms", "CPU s", "UI MB", "idle");

  std::vector<Round> rounds;
  const int total = options->warmups + options->runs;
  for (int i = 0; i < total; ++i) {
    const bool warmup = i < options->warmups;
    Round round;
    // Always in the same order, so that every launch follows one of the other program: a launch
    // right after one of its own starts faster, which would favour whichever program repeats.
    for (std::size_t p = 0; p < programs.size(); ++p) {
      std::this_thread::sleep_for(kPause);
      auto r = run_once(programs[p], proxy, options->verbose, options->settle);
      if (!r) continue;
      char own[32] = "-";
      if (r->own_load_ms) std::snprintf(own, sizeof own, "%.0f", *r->own_load_ms);
      std::printf("%-4s %-16s %9.0f %9.1f %9.1f %9.1f %6zu %12s %8.2f %8.1f %8.3f\n",
                  warmup ? "w" : std::to_string(i - options->warmups + 1).c_str(),
                  programs[p].label.c_str(), r->start_ms, mb(r->peak.pss_kb), mb(r->peak.uss_kb),
                  mb(r->peak.rss_kb), r->peak.processes.size(), own, r->cpu_to_load_s,
                  mb(r->ui_peak_pss_kb), r->idle_cpu_per_s);
      if (options->verbose)
        for (const auto& q : r->requests) std::printf("       proxy saw: %s\n", q.c_str());
      std::fflush(stdout);
      if (!warmup) round[p] = std::move(*r);
    }
    if (!warmup) rounds.push_back(std::move(round));
  }
  const auto completed = [&rounds](std::size_t p) {
    return std::any_of(rounds.begin(), rounds.end(),
                       [p](const Round& r) { return r[p].has_value(); });
  };
  if (!completed(0) || !completed(1)) {
    std::fprintf(stderr, "bench_startup: no complete runs to compare\n");
    return 1;
  }
  report(programs, rounds);

  std::printf("\nstart page idle CPU, process tree, median of the launches [each]\n");
  wait_figure("while it opens", CheckProxy::Mode::kHold, kOpeningIdle, kOpeningRuns, programs[0],
              proxy, options->verbose);
  wait_figure("on its card", CheckProxy::Mode::kClose, kCardIdle, kCardRuns, programs[0], proxy,
              options->verbose);
  return 0;
}

}  // namespace
}  // namespace tavrin::bench

int main(int argc, char** argv) { return tavrin::bench::run(argc, argv); }
