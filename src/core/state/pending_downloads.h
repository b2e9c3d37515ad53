// The downloads under way: where each is being saved, so that no two get the same name.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tavrin {

// A chosen destination. Numbered names of one file name ("report (3).pdf") share a family, so
// that the next free number is found without walking past every reserved one; number 0 is the
// name itself, and a path outside any family has an empty one.
struct DownloadName {
  std::string path;
  std::string family;
  int number = 0;
};

// Each URL's reserved destinations in the order its downloads started. A URL is forgotten once
// its last download has finished, so the cost and memory follow the downloads under way only.
class PendingDownloads {
 public:
  void reserve(std::string url, DownloadName name);
  // The oldest reserved path of the URL, taken out.
  std::optional<std::string> take(std::string_view url);

  bool holds(const std::string& path) const { return paths_.contains(path); }
  // The smallest number from `from` on that no download of the family has reserved.
  int first_unreserved(const std::string& family, int from) const;
  bool empty() const { return by_url_.empty(); }
  std::size_t urls() const { return by_url_.size(); }

 private:
  // Runs of reserved numbers of one family, start -> last, neither touching nor overlapping.
  using Runs = std::map<int, int>;
  static void add_number(Runs& runs, int n);
  static void remove_number(Runs& runs, int n);

  std::unordered_map<std::string, std::deque<DownloadName>> by_url_;
  std::unordered_map<std::string, std::size_t> paths_;  // reserved path -> reservations
  std::unordered_map<std::string, Runs> families_;
};

}  // namespace tavrin
