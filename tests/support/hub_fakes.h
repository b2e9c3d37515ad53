// Folders for the hub's process tests: a resources folder holding the fake agent and image
// server under their real names, a data folder, and ways to steer the fakes and read back what
// they did.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::test {

#ifdef TAVRIN_FAKE_HUB
inline std::string fake_hub_path() { return TAVRIN_FAKE_HUB; }
#endif

class FakeHubFolders {
 public:
  explicit FakeHubFolders(bool orthanc_workdir = true) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tavrin-hub-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    root = tmpl;
    resources = root + "/R";
    data = root + "/D";
    std::filesystem::create_directories(resources + "/orthanc");
    std::filesystem::create_directories(data);
    if (orthanc_workdir) std::filesystem::create_directories(data + "/orthanc");
#ifdef TAVRIN_FAKE_HUB
    std::filesystem::create_symlink(fake_hub_path(), agent());
    std::filesystem::create_symlink(fake_hub_path(), orthanc());
#endif
  }
  FakeHubFolders(const FakeHubFolders&) = delete;
  FakeHubFolders& operator=(const FakeHubFolders&) = delete;
  ~FakeHubFolders() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }

  std::string agent() const { return resources + "/tavrin-orrel-hub"; }
  std::string orthanc() const { return resources + "/orthanc/Orthanc"; }
  std::string pid_file(std::string_view name) const {
    return data + "/run/" + std::string(name) + ".pid";
  }

  // Tells a fake what to do: "role.key=value" lines.
  static void control(const std::string& program, const std::vector<std::string>& lines) {
    std::ofstream out(program + ".fake", std::ios::trunc);
    for (const auto& l : lines) out << l << "\n";
  }
  // What a fake did, one event a line ("agent start 123", "orthanc term", ...).
  static std::vector<std::string> events(const std::string& program) {
    std::vector<std::string> lines;
    std::ifstream in(program + ".events");
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  static int count(const std::string& program, std::string_view prefix) {
    int n = 0;
    for (const auto& e : events(program)) n += e.rfind(prefix, 0) == 0;
    return n;
  }
  static bool has(const std::string& program, std::string_view event) {
    for (const auto& e : events(program))
      if (e == event) return true;
    return false;
  }

  std::string root, resources, data;
};

// Empty when the file cannot be read; a /proc file of a process that ends meanwhile fails its
// read, and the stream buffer throws for that.
inline std::string read_text(const std::string& path) {
  try {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  } catch (const std::ios_base::failure&) {
    return {};
  }
}

inline void write_text(const std::string& path, std::string_view text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The numeric entries of /proc, read without exceptions (processes come and go meanwhile).
inline std::vector<pid_t> all_pids() {
  std::vector<pid_t> pids;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return pids;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos)
      pids.push_back(static_cast<pid_t>(std::strtol(name.c_str(), nullptr, 10)));
  }
  ::closedir(dir);
  return pids;
}

// Processes whose parent is this process, zombies included.
inline std::vector<pid_t> child_pids() {
  std::vector<pid_t> children;
  for (const pid_t pid : all_pids()) {
    const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == getpid())
      children.push_back(pid);
  }
  return children;
}

// Processes anywhere whose command line or environment mentions `text` (a test's own temporary
// folder), zombies left out.
inline std::vector<pid_t> processes_mentioning(const std::string& text) {
  std::vector<pid_t> found;
  for (const pid_t pid : all_pids()) {
    const std::string proc = "/proc/" + std::to_string(pid);
    if (read_text(proc + "/cmdline").find(text) != std::string::npos ||
        read_text(proc + "/environ").find(text) != std::string::npos)
      found.push_back(pid);
  }
  return found;
}

}  // namespace tavrin::test
