/*
 * Tracks the destinations of downloads under way: a queue per URL, a count per reserved path and,
 * per name family, the reserved numbers as merged runs. reserve fills all three, and take empties
 * them again for the oldest download of a URL.
 */
#include "core/state/pending_downloads.h"

#include <iterator>
#include <utility>

namespace tavrin {

void PendingDownloads::add_number(Runs& runs, int n) {
  // Merges n into the runs. With 1-3 and 5-6, adding 4 extends 1-3 to 1-4 and then absorbs 5-6
  // into 1-6; adding 0 turns 1-3 into 0-3.
  auto next = runs.upper_bound(n);
  if (next != runs.begin()) {
    auto prev = std::prev(next);
    if (prev->second >= n) return;  // already inside a run
    if (prev->second == n - 1) {
      prev->second = n;
      if (next != runs.end() && next->first == n + 1) {
        prev->second = next->second;
        runs.erase(next);
      }
      return;
    }
  }
  if (next != runs.end() && next->first == n + 1) {
    const int last = next->second;
    runs.erase(next);
    runs.emplace(n, last);
    return;
  }
  runs.emplace(n, n);
}

void PendingDownloads::remove_number(Runs& runs, int n) {
  auto next = runs.upper_bound(n);
  // Removing from the middle splits a run: taking 4 out of 1-6 leaves 1-3 and 5-6; a number in no
  // run changes nothing.
  if (next == runs.begin()) return;
  const auto run = std::prev(next);
  const int start = run->first;
  const int last = run->second;
  if (last < n) return;
  runs.erase(run);
  if (start < n) runs.emplace(start, n - 1);
  if (n < last) runs.emplace(n + 1, last);
}

int PendingDownloads::first_unreserved(const std::string& family, int from) const {
  const auto it = families_.find(family);
  if (it == families_.end()) return from;
  const Runs& runs = it->second;
  auto next = runs.upper_bound(from);
  if (next == runs.begin()) return from;
  const auto run = std::prev(next);
  // Because runs never touch, the number just after the run holding from is free. With run 1-6,
  // from 2 gives 7 and from 8 gives 8.
  return run->second >= from ? run->second + 1 : from;
}

void PendingDownloads::reserve(std::string url, DownloadName name) {
  ++paths_[name.path];
  if (!name.family.empty()) add_number(families_[name.family], name.number);
  by_url_[std::move(url)].push_back(std::move(name));
}

std::optional<std::string> PendingDownloads::take(std::string_view url) {
  const auto queue = by_url_.find(std::string(url));
  if (queue == by_url_.end()) return std::nullopt;
  DownloadName name = std::move(queue->second.front());
  queue->second.pop_front();
  if (queue->second.empty()) by_url_.erase(queue);
  if (const auto p = paths_.find(name.path); p != paths_.end() && --p->second == 0) paths_.erase(p);
  if (!name.family.empty()) {
    const auto f = families_.find(name.family);
    if (f != families_.end()) {
      remove_number(f->second, name.number);
      if (f->second.empty()) families_.erase(f);
    }
  }
  return std::move(name.path);
}

}  // namespace tavrin
