// A stand-in for the hub agent and the image server in tests. The test links it into a resources
// folder under the real names; it reads what to do from "<its path>.fake" (key=value lines,
// "\n" and "\\" escapes in values) and appends what happens to "<its path>.events".
//
// With "agent.page=1" the agent also serves the hub's local page on 127.0.0.1:8099, as the real
// one does: a tall page with an input named "code" below the fold. A port taken by another
// program is recorded as "agent page taken" and the agent runs on without its page. With
// "agent.page=helper" (and "agent.fork=1") the helper serves the page instead.
//
// With "<role>.fork=1" it forks a helper that runs until it is signalled ("<role> helper <pid>",
// "<role> helper term"; "<role>.helper_ignore_term=1" makes it ignore SIGTERM).
//
// With "<role>.escape=setsid,setpgid,double_fork" (any of them) it also starts a helper of each
// kind that leaves its process group: a child that calls setsid() or setpgid(0, 0), and a
// grandchild whose parent exits at once ("<role> escaped <kind> <pid>", "<role> escaped <kind>
// term"; "<role>.helper_ignore_term=1" applies to them too).
//
// Each SIGTERM is also noted with its time on the monotonic clock: "<role> term at <ms>".
//
// Role by first argument: "hub-setup" (set-up run), "hub" (agent), "list-fds" (prints its open
// descriptors), "print" (writes to both output streams), anything else (image server).
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

namespace {

int g_events = -1;
bool g_ignore_term = false;
bool g_watch_stdin = false;
char g_term_line[64];

void event(const std::string& line) {
  const std::string text = line + "\n";
  if (g_events >= 0) (void)!write(g_events, text.data(), text.size());
}

void on_term(int) {
  // Only async-signal-safe calls here.
  const char* what = " term\n";
  if (g_watch_stdin) {
    pollfd p{0, POLLIN, 0};
    const bool closed = poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) != 0;
    what = closed ? " term stdin-closed\n" : " term stdin-open\n";
  }
  char buf[128];
  const std::size_t a = strlen(g_term_line), b = strlen(what);
  memcpy(buf, g_term_line, a);
  memcpy(buf + a, what, b);
  (void)!write(g_events, buf, a + b);
  // When, on the monotonic clock in milliseconds: "<role> term at <ms>".
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  unsigned long long ms = static_cast<unsigned long long>(now.tv_sec) * 1000 +
                          static_cast<unsigned long long>(now.tv_nsec) / 1000000;
  char digits[24];
  std::size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + ms % 10);
    ms /= 10;
  } while (ms > 0);
  std::size_t at = a;
  memcpy(buf + at, " term at ", 9);
  at += 9;
  while (n > 0) buf[at++] = digits[--n];
  buf[at++] = '\n';
  (void)!write(g_events, buf, at);
  if (!g_ignore_term) _exit(0);
}

std::string unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      ++i;
      out += s[i] == 'n' ? '\n' : s[i] == 't' ? '\t' : s[i];
    } else {
      out += s[i];
    }
  }
  return out;
}

std::map<std::string, std::string> read_control(const std::string& path) {
  std::map<std::string, std::string> control;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) control[line.substr(0, eq)] = unescape(line.substr(eq + 1));
  }
  return control;
}

int count_events(const std::string& path, const std::string& prefix) {
  std::ifstream in(path);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) n += line.rfind(prefix, 0) == 0;
  return n;
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string arg_after(int argc, char** argv, const char* flag) {
  for (int i = 1; i + 1 < argc; ++i)
    if (strcmp(argv[i], flag) == 0) return argv[i + 1];
  return {};
}

constexpr char kHubPage[] =
    "<!doctype html><html><head><title>Hub page</title></head><body>"
    "<input name=\"codes\"><div style=\"height:3000px\"></div>"
    "<form><input id=\"code\" name=\"code\"></form><div style=\"height:3000px\"></div>"
    "</body></html>";

// Answers every request on the port with the page until the process ends.
void serve_hub_page() {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(8099);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener, 16) != 0) {
    event("agent page taken");
    return;
  }
  event("agent page 8099");
  std::thread([listener] {
    for (;;) {
      const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::string request;
      char buf[1024];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = read(client, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
      }
      const std::string body = kHubPage;
      const std::string reply =
          "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
          "Content-Length: " +
          std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
      (void)!write(client, reply.data(), reply.size());
      close(client);
    }
  }).detach();
}

// A helper that leaves the process group in the way `kind` says, then runs until it is
// signalled.
void escape(const std::string& role, const std::string& kind, bool ignore_term) {
  const pid_t first = fork();
  if (first != 0) {
    if (kind == "double_fork" && first > 0) waitpid(first, nullptr, 0);
    return;
  }
  if (kind == "setsid") {
    setsid();
  } else if (kind == "setpgid") {
    setpgid(0, 0);
  } else if (fork() != 0) {
    _exit(0);  // the grandchild goes on without a parent
  }
  snprintf(g_term_line, sizeof g_term_line, "%s escaped %s", role.c_str(), kind.c_str());
  g_watch_stdin = false;
  g_ignore_term = ignore_term;
  event(role + " escaped " + kind + " " + std::to_string(getpid()));
  for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string self = argv[0];
  const std::string first = argc > 1 ? argv[1] : "";
  const std::string role = first == "hub-setup"  ? "setup"
                           : first == "hub"      ? "agent"
                           : first == "list-fds" ? "list-fds"
                           : first == "print"    ? "print"
                                                 : "orthanc";
  if (role == "list-fds") {
    std::string fds;
    DIR* dir = opendir("/proc/self/fd");
    const int own = dir ? dirfd(dir) : -1;
    while (dirent* e = dir ? readdir(dir) : nullptr) {
      if (e->d_name[0] == '.' || atoi(e->d_name) == own) continue;
      fds += std::string(" ") + e->d_name;
    }
    if (dir) closedir(dir);
    printf("fds%s\n", fds.c_str());
    return 0;
  }
  if (role == "print") {
    printf("out:%s\n", argc > 2 ? argv[2] : "");
    fflush(stdout);
    fprintf(stderr, "err:%s\n", argc > 2 ? argv[2] : "");
    return 0;
  }

  auto control = read_control(self + ".fake");
  const auto get = [&](const std::string& key) {
    const auto it = control.find(role + "." + key);
    return it == control.end() ? std::string() : it->second;
  };
  const std::string events_path = self + ".events";
  const int earlier_runs = count_events(events_path, role + " start");
  g_events = open(events_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  g_ignore_term = get("ignore_term") == "1";
  g_watch_stdin = role == "agent";
  snprintf(g_term_line, sizeof g_term_line, "%s", role.c_str());
  struct sigaction sa {};
  sa.sa_handler = on_term;
  sigaction(SIGTERM, &sa, nullptr);

  event(role + " start " + std::to_string(getpid()));
  // "<role>.fork=1": a child of its own that lives on, as a program that forks a helper does.
  if (get("fork") == "1") {
    const pid_t helper = fork();
    if (helper == 0) {
      snprintf(g_term_line, sizeof g_term_line, "%s helper", role.c_str());
      g_watch_stdin = false;
      g_ignore_term = get("helper_ignore_term") == "1";
      event(role + " helper " + std::to_string(getpid()));
      if (role == "agent" && get("page") == "helper") serve_hub_page();
      for (;;) pause();
    }
  }
  std::stringstream escapes(get("escape"));
  for (std::string kind; std::getline(escapes, kind, ',');)
    if (!kind.empty()) escape(role, kind, get("helper_ignore_term") == "1");
  for (int i = 1; i < argc; ++i) event(role + " arg " + argv[i]);
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd)) event(role + " cwd " + cwd);

  if (role == "setup") {
    const std::string fail_first = get("fail_first");
    if (!fail_first.empty() && earlier_runs < atoi(fail_first.c_str())) {
      fprintf(stderr, "attempt %d failed\n", earlier_runs + 1);
      return 1;
    }
    if (get("hang") != "1") {
      fputs(get("stdout").c_str(), stdout);
      fputs(get("stderr").c_str(), stderr);
      const std::string code = get("exit_code");
      return code.empty() ? 0 : atoi(code.c_str());
    }
  }
  if (role == "agent") {
    if (get("page") == "1") serve_hub_page();
    const std::string state = get("state");
    if (!state.empty()) write_file(arg_after(argc, argv, "--data-dir") + "/hub-state.json", state);
  }

  using clock = std::chrono::steady_clock;
  const std::string after = get("exit_after_ms");
  const auto lifetime = after.empty() ? std::chrono::milliseconds(120000)
                                      : std::chrono::milliseconds(atoi(after.c_str()));
  const auto deadline = clock::now() + lifetime;
  bool reading = role == "agent";
  std::string line;
  bool first_line = true;
  while (clock::now() < deadline) {
    if (!reading) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    pollfd p{0, POLLIN, 0};
    if (poll(&p, 1, 5) <= 0) continue;
    char c;
    const ssize_t n = read(0, &c, 1);
    if (n == 1) {
      if (c == '\n' && first_line) {
        event("agent stdin " + line);
        first_line = false;
      } else if (first_line) {
        line += c;
      }
    } else if (n == 0) {
      event("agent eof");
      reading = false;
      if (get("exit_on_eof") == "1") break;
    }
  }
  event(role + " exit");
  const std::string code = get("exit_code");
  return code.empty() ? 0 : atoi(code.c_str());
}
