// App-scheme pages for the GTK tests: a table of answers by path, a log of the paths the shell
// asked for, and a fallback (the real built-in pages, say) for every other path.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/page_resolver.h"

namespace tavrin::test {

class TestPages {
 public:
  explicit TestPages(platform::PageResolver fallback = {}) : fallback_(std::move(fallback)) {}

  // An HTML page, with `csp` as its policy when not empty.
  void html(const std::string& path, std::string body, const std::string& csp = "") {
    platform::SchemeResponse r{200, "text/html", {}, std::move(body)};
    if (!csp.empty()) r.headers.emplace_back("Content-Security-Policy", csp);
    put(path, std::move(r));
  }
  void script(const std::string& path, std::string body) {
    put(path, platform::SchemeResponse{200, "text/javascript", {}, std::move(body)});
  }
  void put(const std::string& path, platform::SchemeResponse response) {
    const std::lock_guard lock(state_->mutex);
    state_->pages[path] = std::move(response);
  }
  std::vector<std::string> asked() const {
    const std::lock_guard lock(state_->mutex);
    return state_->asked;
  }
  bool was_asked(const std::string& path) const {
    for (const auto& p : asked())
      if (p == path) return true;
    return false;
  }
  // What the shell's configuration gets; it shares this table.
  platform::PageResolver resolver() const {
    return [state = state_, fallback = fallback_](std::string_view path) {
      {
        const std::lock_guard lock(state->mutex);
        state->asked.emplace_back(path);
        const auto it = state->pages.find(std::string(path));
        if (it != state->pages.end()) return it->second;
      }
      return fallback ? fallback(path) : platform::SchemeResponse{};
    };
  }

 private:
  struct State {
    std::mutex mutex;
    std::map<std::string, platform::SchemeResponse> pages;
    std::vector<std::string> asked;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  platform::PageResolver fallback_;
};

}  // namespace tavrin::test
