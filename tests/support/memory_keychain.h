// An in-memory keychain with the same statuses as the real one, and a way to make the next calls
// fail, for tests of code that keeps secrets in the keychain.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "shell/keychain.h"

namespace tavrin::test {

class MemoryKeychain final : public platform::Keychain {
 public:
  int copy_matching(std::string_view service, std::string_view account,
                    std::string& data) override {
    std::lock_guard lock(mutex_);
    data.clear();
    ++reads_;
    if (read_failure_) return *read_failure_;
    const auto it = items_.find(key(service, account));
    if (it == items_.end()) return kItemNotFound;
    data = it->second;
    return kSuccess;
  }
  int add(std::string_view service, std::string_view account, std::string_view data) override {
    std::lock_guard lock(mutex_);
    ++writes_;
    if (write_failure_) return *write_failure_;
    return items_.try_emplace(key(service, account), data).second ? kSuccess : kDuplicateItem;
  }
  int update(std::string_view service, std::string_view account, std::string_view data) override {
    std::lock_guard lock(mutex_);
    ++writes_;
    if (write_failure_) return *write_failure_;
    const auto it = items_.find(key(service, account));
    if (it == items_.end()) return kItemNotFound;
    it->second = data;
    return kSuccess;
  }
  int remove(std::string_view service, std::string_view account) override {
    std::lock_guard lock(mutex_);
    ++writes_;
    if (write_failure_) return *write_failure_;
    return items_.erase(key(service, account)) == 1 ? kSuccess : kItemNotFound;
  }

  // Every later read (or add, update and delete) answers with this status.
  void fail_reads(std::optional<int> status) {
    std::lock_guard lock(mutex_);
    read_failure_ = status;
  }
  void fail_writes(std::optional<int> status) {
    std::lock_guard lock(mutex_);
    write_failure_ = status;
  }
  int reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
  }
  int writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
  }

 private:
  static std::pair<std::string, std::string> key(std::string_view s, std::string_view a) {
    return {std::string(s), std::string(a)};
  }
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> items_;
  std::optional<int> read_failure_, write_failure_;
  int reads_ = 0, writes_ = 0;
};

}  // namespace tavrin::test
