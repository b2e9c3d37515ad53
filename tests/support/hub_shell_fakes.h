// Hand-written fakes of the shell's tray and sign-in service for the hub's tests. Each records
// what it was asked to do; waiters use its mutex, so what a test reads after a wait happened
// before it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/port_owners.h"
#include "shell/sign_in_service.h"
#include "shell/tray.h"

namespace tavrin::test {

// Signals the end of whatever holds it: a test waits for the last holder to let go.
class Lifetime {
 public:
  // The flag is set under the lock and never cleared, so a wait that starts after this call
  // returns true at once.
  void ended() {
    {
      const std::lock_guard lock(mutex_);
      ended_ = true;
    }
    cv_.notify_all();
  }
  // Returns false if the limit passes before ended is called.
  bool wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return ended_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool ended_ = false;
};

// Declared ahead because FakeTrayItem holds a reference to it and its set_text is defined after
// FakeTray.
class FakeTray;

// Forwards each set_text to its tray with its own id, so the tray's history records it as "text
// <id> <line>".
class FakeTrayItem final : public platform::TrayMenuItem {
 public:
  FakeTrayItem(FakeTray& tray, std::string id) : tray_(tray), id_(std::move(id)) {}
  Result<void, std::string> set_text(std::string_view text) override;

 private:
  FakeTray& tray_;  // the tray owns its items
  const std::string id_;
};

class FakeTray final : public platform::Tray {
 public:
  // tooltip_ is initialized from spec_, which is safe because spec_ is declared first. Separator
  // entries get neither a text nor an item. items_ is filled only here, so item() reads it without
  // the lock.
  FakeTray(platform::TraySpec params, std::shared_ptr<Lifetime> lifetime)
      : spec_(std::move(params)), tooltip_(spec_.tooltip), lifetime_(std::move(lifetime)) {
    for (const auto& s : spec_.menu) {
      if (s.separator) continue;
      texts_[s.id] = s.text;
      items_[s.id] = std::make_shared<FakeTrayItem>(*this, s.id);
    }
  }
  // Runs when the last shared_ptr lets go, which is the factory's map entry or any other holder,
  // and wakes wait_all_gone.
  ~FakeTray() override { lifetime_->ended(); }

  const std::string& id() const override { return spec_.id; }
  std::shared_ptr<platform::TrayMenuItem> item(std::string_view id) override {
    const auto it = items_.find(std::string(id));
    return it == items_.end() ? nullptr : it->second;
  }
  // After mark_removed, setters refuse with "removed" and record nothing. Each accepted change
  // goes into history_ and wakes wait_for_history.
  Result<void, std::string> set_tooltip(std::string_view text) override {
    const std::lock_guard lock(mutex_);
    if (removed_) return unexpected("removed");
    tooltip_ = text;
    history_.push_back("tooltip " + std::string(text));
    changed_.notify_all();
    return Ok{};
  }
  // Accepted without being recorded in history_.
  Result<void, std::string> set_icon(const platform::Icon&) override { return Ok{}; }

  Result<void, std::string> set_text(const std::string& id, std::string_view text) {
    const std::lock_guard lock(mutex_);
    if (removed_) return unexpected("removed");
    texts_[id] = text;
    history_.push_back("text " + id + " " + std::string(text));
    changed_.notify_all();
    return Ok{};
  }
  // Called only by FakeTrayFactory::remove.
  void mark_removed() {
    const std::lock_guard lock(mutex_);
    removed_ = true;
  }

  const platform::TraySpec& params() const { return spec_; }
  // Unknown ids and separators give an empty string.
  std::string text(const std::string& id) const {
    const std::lock_guard lock(mutex_);
    const auto it = texts_.find(id);
    return it == texts_.end() ? std::string() : it->second;
  }
  std::string tooltip() const {
    const std::lock_guard lock(mutex_);
    return tooltip_;
  }
  // Every text and tooltip set, in order: "text <id> <line>", "tooltip <line>".
  std::vector<std::string> history() const {
    const std::lock_guard lock(mutex_);
    return history_;
  }
  // Waits until `count` settings have been made.
  bool wait_for_history(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return history_.size() >= count; });
  }

 private:
  const platform::TraySpec spec_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::string> texts_;
  std::string tooltip_;
  std::vector<std::string> history_;
  bool removed_ = false;
  std::map<std::string, std::shared_ptr<FakeTrayItem>> items_;
  const std::shared_ptr<Lifetime> lifetime_;
};

inline Result<void, std::string> FakeTrayItem::set_text(std::string_view text) {
  return tray_.set_text(id_, text);
}

// Every build call is counted, including failed ones. Building id "a" twice without a remove in
// between gives builds() == 2 and trays_built() == 1.
class FakeTrayFactory final : public platform::TrayFactory {
 public:
  Result<std::shared_ptr<platform::Tray>, std::string> build(platform::TraySpec params) override {
    const std::lock_guard lock(mutex_);
    ++builds_;
    if (fail_) return unexpected("the tray icon could not be made");
    if (trays_.count(params.id) != 0) return unexpected("a tray icon with the id exists");
    auto lifetime = std::make_shared<Lifetime>();
    // `params` is copied rather than moved, because params.id is still needed for the map key on
    // the next line.
    auto tray = std::make_shared<FakeTray>(params, lifetime);
    trays_[params.id] = tray;
    lifetimes_.push_back(std::move(lifetime));
    return std::shared_ptr<platform::Tray>(tray);
  }
  std::shared_ptr<platform::Tray> find(std::string_view id) override {
    const std::lock_guard lock(mutex_);
    const auto it = trays_.find(std::string(id));
    return it == trays_.end() ? nullptr : it->second;
  }
  // The entry is taken out under the factory lock, but mark_removed runs after it is released,
  // since mark_removed takes the tray's own lock. The id becomes free to build again. If `gone` is
  // the last holder, the tray is destroyed when this function returns.
  void remove(std::string_view id) override {
    std::shared_ptr<FakeTray> gone;
    {
      const std::lock_guard lock(mutex_);
      const auto it = trays_.find(std::string(id));
      if (it == trays_.end()) return;
      gone = std::move(it->second);
      trays_.erase(it);
    }
    gone->mark_removed();
  }

  // Returns the concrete type so a test can read texts, the tooltip and history.
  std::shared_ptr<FakeTray> tray(const std::string& id) {
    const std::lock_guard lock(mutex_);
    const auto it = trays_.find(id);
    return it == trays_.end() ? nullptr : it->second;
  }
  void fail_builds(bool fail) {
    const std::lock_guard lock(mutex_);
    fail_ = fail;
  }
  int builds() const {
    const std::lock_guard lock(mutex_);
    return builds_;
  }
  // Counts every successful build. A remove does not lower it.
  std::size_t trays_built() const {
    const std::lock_guard lock(mutex_);
    return lifetimes_.size();
  }
  // Waits until every tray ever built is gone: removed and let go by whoever held it.
  bool wait_all_gone(std::chrono::milliseconds limit) {
    std::vector<std::shared_ptr<Lifetime>> all;
    {
      const std::lock_guard lock(mutex_);
      all = lifetimes_;
    }
    for (const auto& l : all)
      if (!l->wait(limit)) return false;
    return true;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<FakeTray>> trays_;
  std::vector<std::shared_ptr<Lifetime>> lifetimes_;
  int builds_ = 0;
  bool fail_ = false;
};

// A sign-in service with a status the test sets and a record of the calls.
class FakeSignInService final : public platform::SignInService {
 public:
  // Every call is recorded before the answer is chosen. After answer({1, 2}), calls return 1, then
  // 2, then 2 again from then on. With no statuses set, the answer is kNotRegistered.
  int status() override {
    const std::lock_guard lock(mutex_);
    calls_.push_back("status");
    cv_.notify_all();
    if (!statuses_.empty()) {
      const int s = statuses_.front();
      if (statuses_.size() > 1) statuses_.erase(statuses_.begin());
      return s;
    }
    return kNotRegistered;
  }
  Result<void, std::string> register_service() override {
    const std::lock_guard lock(mutex_);
    calls_.push_back("register");
    cv_.notify_all();
    // Once fail_register has been called, every later register call fails with that text.
    if (register_error_) return unexpected(*register_error_);
    return Ok{};
  }
  Result<void, std::string> unregister_service() override {
    const std::lock_guard lock(mutex_);
    calls_.push_back("unregister");
    cv_.notify_all();
    // Always refused, though the call is still recorded.
    return unexpected("refused");
  }
  void open_login_items_settings() override {
    const std::lock_guard lock(mutex_);
    calls_.push_back("open-settings");
    cv_.notify_all();
  }

  // The statuses answered in turn; the last one stays.
  void answer(std::vector<int> statuses) {
    const std::lock_guard lock(mutex_);
    statuses_ = std::move(statuses);
  }
  void fail_register(std::string error) {
    const std::lock_guard lock(mutex_);
    register_error_ = std::move(error);
  }
  std::vector<std::string> calls() const {
    const std::lock_guard lock(mutex_);
    return calls_;
  }
  // Waits until `count` calls named `name` have been made.
  bool wait_for(const std::string& name, int count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] {
      int n = 0;
      for (const auto& c : calls_) n += c == name;
      return n >= count;
    });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<int> statuses_;
  std::optional<std::string> register_error_;
  std::vector<std::string> calls_;
};

// Answers for one process, the port's only holder; none holds it until `owner` is set.
class FakePortOwners final : public platform::PortOwners {
 public:
  // The port argument is ignored. Only a pid equal to owner_ gets listeners_, and with no owner
  // every pid gets nullopt.
  explicit FakePortOwners(std::optional<pid_t> owner = std::nullopt) : owner_(owner) {}
  // `owner`'s group holds the port, listening on `listeners`.
  void set_owner(std::optional<pid_t> owner, platform::Listeners listeners = {1}) {
    const std::lock_guard lock(mutex_);
    owner_ = owner;
    listeners_ = std::move(listeners);
  }
  std::optional<platform::Listeners> loopback_port_held_by_group(std::uint16_t,
                                                                 pid_t pid) override {
    const std::lock_guard lock(mutex_);
    if (owner_ != pid) return std::nullopt;
    return listeners_;
  }

 private:
  std::mutex mutex_;
  std::optional<pid_t> owner_;
  // The value used until set_owner gives other listeners.
  platform::Listeners listeners_{1};
};

}  // namespace tavrin::test
