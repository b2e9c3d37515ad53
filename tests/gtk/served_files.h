// What the download tests serve, what the program's download handler answered and what they
// find saved.
#pragma once

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "https_server.h"
#include "shell/web_view.h"
#include "shell/window.h"

namespace tavrin::test {

inline HttpResponse html(const std::string& body) {
  return HttpResponse{200, {{"Content-Type", "text/html"}}, "<!doctype html>" + body};
}

// A file the server asks to be saved under `name`.
inline HttpResponse attachment(const std::string& name, const std::string& body) {
  return HttpResponse{200,
                      {{"Content-Type", "application/octet-stream"},
                       {"Content-Disposition", "attachment; filename=\"" + name + "\""}},
                      body};
}

inline std::string contents(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    names.insert(e.path().filename().string());
  return names;
}

// The answers of the program's download handler to the downloads that started, in order.
struct Answers {
  std::mutex mutex;
  std::vector<std::pair<std::string, bool>> started;  // URL, went on
  std::optional<bool> answer_for(const std::string& url) {
    const std::lock_guard lock(mutex);
    for (const auto& [u, ok] : started)
      if (u == url) return ok;
    return std::nullopt;
  }
  std::size_t went_on() {
    const std::lock_guard lock(mutex);
    std::size_t n = 0;
    for (const auto& a : started) n += a.second;
    return n;
  }
};

// The program's handler, watched.
inline std::function<bool(platform::Window&, platform::DownloadEvent&)> watched(
    std::function<bool(platform::Window&, platform::DownloadEvent&)> handler, Answers& answers) {
  return [handler = std::move(handler), &answers](platform::Window& w, platform::DownloadEvent& e) {
    const bool ok = handler(w, e);
    if (e.kind == platform::DownloadEvent::Kind::Started) {
      const std::lock_guard lock(answers.mutex);
      answers.started.emplace_back(e.url, ok);
    }
    return ok;
  };
}

}  // namespace tavrin::test
