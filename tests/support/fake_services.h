// Hand-written fakes of the platform services the program's logic asks for: dialogs, the
// updater, the login item and the menu bar.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/dialog.h"
#include "shell/folder_picker.h"
#include "shell/login_item.h"
#include "shell/menu.h"
#include "shell/updater.h"

namespace tavrin::test {

// Records each dialog and answers it with the next scripted answer (none: dismissed).
class FakeDialogs final : public platform::Dialogs {
 public:
  // Answers are taken first in, first out, one per show(); a scripted nullopt and an empty queue
  // both come back as a dismissed dialog.
  void answer_next(std::optional<std::size_t> answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(answer);
  }
  // Holds every dialog open until release() is called.
  void hold() { held_ = true; }
  // Clears the hold under the lock, then wakes every show() waiting, each of which then takes the
  // next answer in whatever order the threads wake.
  void release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    cv_.notify_all();
  }
  std::optional<std::size_t> show(const platform::MessageDialog& dialog) override {
    std::unique_lock lock(mutex_);
    shown_.push_back(dialog);
    // The dialog is recorded and announced before the hold is waited on, so wait_shown() returns
    // while this dialog is still held open; both waits share cv_.
    cv_.notify_all();
    cv_.wait(lock, [&] { return !held_; });
    if (answers_.empty()) return std::nullopt;
    const auto a = answers_.front();
    answers_.pop_front();
    return a;
  }
  std::vector<platform::MessageDialog> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }
  // Counts every dialog shown since construction, not just new ones: after two have been shown,
  // wait_shown(2) returns true at once and wait_shown(3) waits up to the timeout.
  bool wait_shown(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return shown_.size() >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::optional<std::size_t>> answers_;
  std::vector<platform::MessageDialog> shown_;
  bool held_ = false;
};

// Answers each folder panel with the next scripted folder (none: cancelled) and records its
// title.
class FakeFolderPicker final : public platform::FolderPicker {
 public:
  void answer_next(std::optional<std::string> folder) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(folder));
  }
  // The title is recorded even when no answer is left, in which case the panel reads as cancelled.
  std::optional<std::string> pick_folder(const std::string& title) override {
    std::lock_guard lock(mutex_);
    titles_.push_back(title);
    if (answers_.empty()) return std::nullopt;
    auto a = std::move(answers_.front());
    answers_.pop_front();
    return a;
  }
  std::vector<std::string> titles() {
    std::lock_guard lock(mutex_);
    return titles_;
  }

 private:
  std::mutex mutex_;
  std::deque<std::optional<std::string>> answers_;
  std::vector<std::string> titles_;
};

class FakeUpdater final : public platform::Updater {
 public:
  // Each call counts once and returns the same next_check without consuming it; by default that is
  // success with no release.
  Result<std::optional<platform::Release>, std::string> check() override {
    ++checks;
    return next_check;
  }
  // The version is recorded before install_result is returned, so a scripted failure still shows
  // up in installed.
  Result<void, std::string> download_and_install(const platform::Release& r) override {
    installed.push_back(r.version);
    return install_result;
  }
  Result<std::optional<platform::Release>, std::string> next_check =
      std::optional<platform::Release>{};
  Result<void, std::string> install_result = Ok{};
  std::vector<std::string> installed;
  std::atomic<int> checks{0};
};

class FakeLoginItem final : public platform::LoginItem {
 public:
  // query_fails wins over enabled; enable() and disable() still succeed and change enabled while
  // queries fail.
  Result<bool, std::string> is_enabled() override {
    if (query_fails) return unexpected("no answer");
    return enabled;
  }
  Result<void, std::string> enable() override {
    enabled = true;
    return Ok{};
  }
  Result<void, std::string> disable() override {
    enabled = false;
    return Ok{};
  }
  bool enabled = false;
  bool query_fails = false;
};

class FakeMenuItem final : public platform::MenuItem {
 public:
  Result<void, std::string> set_checked(bool c) override {
    checked = c;
    return Ok{};
  }
  Result<bool, std::string> is_checked() override { return checked; }
  bool checked = false;
};

class FakeMenuBar final : public platform::MenuBar {
 public:
  Result<std::vector<std::pair<std::string, std::shared_ptr<platform::MenuItem>>>, std::string>
  set_menu_bar(const std::vector<platform::MenuItemSpec>& submenus,
               const platform::About& a) override {
    // On failure bar, about and autostart keep what the last successful call left.
    if (fail) return unexpected("the menu bar could not be set");
    bar = submenus;
    about = a;
    std::vector<std::pair<std::string, std::shared_ptr<platform::MenuItem>>> checks;
    // Each Check item gets its own FakeMenuItem seeded with the spec's checked state, but
    // autostart keeps only the last one found: with two check items, both are returned and
    // autostart is the second.
    for (const auto& sub : submenus)
      for (const auto& item : sub.items)
        if (item.kind == platform::MenuItemSpec::Kind::Check) {
          autostart = std::make_shared<FakeMenuItem>();
          autostart->checked = item.checked;
          checks.emplace_back(item.id, autostart);
        }
    return checks;
  }
  bool fail = false;
  std::vector<platform::MenuItemSpec> bar;
  platform::About about;
  std::shared_ptr<FakeMenuItem> autostart;
};

}  // namespace tavrin::test
