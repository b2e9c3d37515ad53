// Hand-written fakes of the shell's App, Window and Invocation for display-free tests. The task
// runtime is the real thread-pool one, with switches to refuse jobs as a shut-down runtime does.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "shell/app.h"
#include "shell/invoke.h"
#include "shell/linux/home_folders_linux.h"
#include "shell/pool_task_runtime.h"
#include "shell/run_event.h"
#include "shell/services.h"
#include "shell/state_registry.h"
#include "shell/window.h"

namespace tavrin::test {

class FakeWindow final : public platform::Window {
 public:
  explicit FakeWindow(std::string label, std::string url = {})
      : label_(std::move(label)), url_(std::move(url)) {}

  // Makes url() fail with `error`, as a closed window's call does.
  void fail_url(std::string error) {
    const std::lock_guard lock(mutex_);
    url_error_ = std::move(error);
  }
  int url_calls() const {
    const std::lock_guard lock(mutex_);
    return url_calls_;
  }

  // The window calls made, in order: "show", "focus", "unminimize", "close".
  std::vector<std::string> calls() const {
    const std::lock_guard lock(mutex_);
    return calls_;
  }
  // The scripts run in the page, in order.
  std::vector<std::string> scripts() const {
    const std::lock_guard lock(mutex_);
    return scripts_;
  }
  // Closing takes the window out of its app's list.
  void on_close(std::function<void()> fn) {
    const std::lock_guard lock(mutex_);
    on_close_ = std::move(fn);
  }

  const std::string& label() const override { return label_; }
  Result<void, std::string> show() override { return record("show"); }
  Result<void, std::string> set_focus() override { return record("focus"); }
  Result<void, std::string> unminimize() override { return record("unminimize"); }
  Result<void, std::string> close() override {
    std::function<void()> closed;
    {
      const std::lock_guard lock(mutex_);
      calls_.push_back("close");
      closed = std::move(on_close_);
    }
    if (closed) closed();
    return Ok{};
  }
  Result<bool, std::string> is_focused() override { return false; }
  Result<std::string, std::string> title() override {
    const std::lock_guard lock(mutex_);
    return title_;
  }
  Result<void, std::string> set_title(std::string_view title) override {
    const std::lock_guard lock(mutex_);
    title_ = title;
    return Ok{};
  }
  Result<std::string, std::string> url() override {
    const std::lock_guard lock(mutex_);
    ++url_calls_;
    if (url_error_) return unexpected(*url_error_);
    return url_;
  }
  Result<void, std::string> navigate(std::string_view url) override {
    const std::lock_guard lock(mutex_);
    url_ = url;
    return Ok{};
  }
  Result<void, std::string> reload() override { return Ok{}; }
  Result<void, std::string> eval_js(std::string_view script) override {
    const std::lock_guard lock(mutex_);
    scripts_.emplace_back(script);
    return Ok{};
  }
  Result<void, std::string> set_zoom(double factor) override {
    const std::lock_guard lock(mutex_);
    zoom_ = factor;
    return Ok{};
  }
  // The zoom factor last set, none when never set.
  std::optional<double> zoom() const {
    const std::lock_guard lock(mutex_);
    return zoom_;
  }
  Result<void, std::string> print() override { return Ok{}; }
  Result<void, std::string> on_window_event(
      std::function<void(const platform::WindowEvent&)>) override {
    return Ok{};
  }

 private:
  Result<void, std::string> record(const char* call) {
    const std::lock_guard lock(mutex_);
    calls_.emplace_back(call);
    return Ok{};
  }

  const std::string label_;
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<std::string> scripts_;
  std::function<void()> on_close_;
  std::string url_;
  std::string title_;
  std::optional<std::string> url_error_;
  std::optional<double> zoom_;
  int url_calls_ = 0;
};

// The real pool runtime; refuse_*() makes submissions fail as they do after shutdown, and
// wait_idle() waits until every job taken has ended and dropped what it held.
class FakeTaskRuntime final : public platform::TaskRuntime {
 public:
  void refuse_async(bool refuse) { refuse_async_ = refuse; }
  void refuse_blocking(bool refuse) { refuse_blocking_ = refuse; }

  bool submit_async(std::function<void()> job) override {
    if (refuse_async_) return false;
    return pool_.submit_async(counted(std::move(job)));
  }
  bool submit_blocking(std::function<void()> job) override {
    if (refuse_blocking_) return false;
    return pool_.submit_blocking(counted(std::move(job)));
  }

  bool wait_idle(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock lock(counter_->mutex);
    return counter_->idle.wait_for(lock, timeout, [&] { return counter_->in_flight == 0; });
  }

 private:
  struct Counter {
    std::mutex mutex;
    std::condition_variable idle;
    int in_flight = 0;
  };
  std::function<void()> counted(std::function<void()> job) {
    {
      const std::lock_guard lock(counter_->mutex);
      ++counter_->in_flight;
    }
    // Counts a job that is dropped unrun too, as the pool drops queued jobs at shutdown.
    auto done = std::shared_ptr<void>(nullptr, [counter = counter_](void*) {
      {
        const std::lock_guard lock(counter->mutex);
        --counter->in_flight;
      }
      counter->idle.notify_all();
    });
    return [job = std::move(job), done = std::move(done)]() mutable {
      job();
      job = nullptr;
      done.reset();
    };
  }

  std::atomic<bool> refuse_async_{false};
  std::atomic<bool> refuse_blocking_{false};
  std::shared_ptr<Counter> counter_ = std::make_shared<Counter>();
  platform::PoolTaskRuntime pool_;
};

// The thread that builds the app is its main thread. There is no event loop: run_on_main runs
// inline, post_to_main queues until run_posted().
class FakeApp final : public platform::App {
 public:
  FakeApp() : main_thread_(std::this_thread::get_id()) {}
  ~FakeApp() override = default;

  std::shared_ptr<FakeWindow> add_window(std::string label, std::string url = {}) {
    auto window = std::make_shared<FakeWindow>(std::move(label), std::move(url));
    window->on_close([this, l = window->label()] { remove_window(l); });
    const std::lock_guard lock(mutex_);
    windows_.emplace_back(window);
    return window;
  }
  // Runs the jobs posted so far; returns how many ran.
  int run_posted() {
    std::deque<std::function<void()>> jobs;
    {
      const std::lock_guard lock(mutex_);
      jobs.swap(posted_);
    }
    for (auto& job : jobs) job();
    return static_cast<int>(jobs.size());
  }
  std::optional<int> exit_code() const {
    const std::lock_guard lock(mutex_);
    return exit_code_;
  }
  FakeTaskRuntime& fake_tasks() { return tasks_; }
  // The services the app hands out; a test fills what its code uses before it runs. The home
  // folder is the real one, from the HOME a test sets.
  platform::Services& fake_services() { return services_; }
  // The specs of the windows built so far, oldest first.
  std::vector<platform::WindowSpec> built_specs() const {
    const std::lock_guard lock(mutex_);
    return specs_;
  }
  void fail_builds(bool fail) { fail_builds_ = fail; }
  void remove_window(std::string_view label) {
    const std::lock_guard lock(mutex_);
    std::erase_if(windows_, [&](const auto& w) { return w->label() == label; });
  }

  platform::StateRegistry& states() override { return states_; }
  const platform::Services& services() const override { return services_; }
  bool is_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
  Result<void, std::string> run_on_main(std::function<void()> fn) override {
    fn();
    return Ok{};
  }
  bool post_to_main(std::function<void()> fn) override {
    const std::lock_guard lock(mutex_);
    posted_.push_back(std::move(fn));
    return true;
  }
  platform::TaskRuntime& tasks() override { return tasks_; }
  void exit(int code) override {
    const std::lock_guard lock(mutex_);
    exit_code_ = code;
  }
  void restart() override { exit(platform::kRestartExitCode); }
  Result<std::shared_ptr<platform::Window>, std::string> build_window(
      platform::WindowSpec params) override {
    // The real shell builds on its main thread, one at a time; builds from tasks race here.
    const std::lock_guard building(build_mutex_);
    if (window(params.label)) return unexpected("a window labelled " + params.label + " exists");
    if (fail_builds_) return unexpected("the window could not be built");
    auto made = add_window(params.label, params.url);
    const std::lock_guard lock(mutex_);
    specs_.push_back(std::move(params));
    return std::shared_ptr<platform::Window>(made);
  }
  std::shared_ptr<platform::Window> window(std::string_view label) override {
    const std::lock_guard lock(mutex_);
    for (const auto& w : windows_)
      if (w->label() == label) return w;
    return nullptr;
  }
  std::vector<std::string> window_labels() override {
    const std::lock_guard lock(mutex_);
    std::vector<std::string> labels;
    for (const auto& w : windows_) labels.push_back(w->label());
    return labels;
  }
  std::optional<platform::Icon> default_window_icon() const override { return std::nullopt; }
  Result<void, std::string> set_activation_policy(platform::ActivationPolicy policy) override {
    policy_ = policy;
    return Ok{};
  }
  platform::ActivationPolicy activation_policy() const override { return policy_; }

 private:
  const std::thread::id main_thread_;
  platform::StateRegistry states_;
  platform::Services services_{.home = std::make_shared<platform::LinuxHomeFolders>()};
  mutable std::mutex mutex_;
  std::mutex build_mutex_;  // one build at a time, as on the main thread
  std::vector<std::shared_ptr<FakeWindow>> windows_;
  std::vector<platform::WindowSpec> specs_;
  std::atomic<bool> fail_builds_{false};
  std::deque<std::function<void()>> posted_;
  std::optional<int> exit_code_;
  std::atomic<platform::ActivationPolicy> policy_{platform::ActivationPolicy::Regular};
  FakeTaskRuntime tasks_;  // last: its workers end before the rest goes
};

// How a page call was settled.
struct Settled {
  bool resolved = false;
  std::string value;  // the JSON value, or the rejection's message
};

// A page call with text arguments. A missing argument is refused as the shell's own argument
// reader does it: the call is rejected with kMissingArgument and the key.
class FakeInvocation final : public platform::Invocation {
 public:
  static constexpr std::string_view kMissingArgument = "missing required argument ";

  FakeInvocation(std::string command, std::shared_ptr<platform::Window> window,
                 std::map<std::string, std::string> args)
      : command_(std::move(command)), window_(std::move(window)), args_(std::move(args)) {}

  const std::string& command() const override { return command_; }
  std::shared_ptr<platform::Window> window() const override { return window_; }
  Result<std::string, std::string> string_arg(std::string_view key) override {
    const auto it = args_.find(std::string(key));
    if (it == args_.end()) {
      std::string message = std::string(kMissingArgument) + std::string(key);
      reject(message);
      return unexpected(std::move(message));
    }
    return it->second;
  }
  void resolve(std::string json_value) override { settle(true, std::move(json_value)); }
  void reject(std::string message) override { settle(false, std::move(message)); }

  // The first settlement, waiting up to `timeout` for it.
  std::optional<Settled> wait(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    settled_cv_.wait_for(lock, timeout, [&] { return first_.has_value(); });
    return first_;
  }
  std::optional<Settled> settled() const {
    const std::lock_guard lock(mutex_);
    return first_;
  }
  // A call may be settled once; more is a fault of the caller.
  int settlements() const {
    const std::lock_guard lock(mutex_);
    return settlements_;
  }

 private:
  void settle(bool resolved, std::string value) {
    {
      const std::lock_guard lock(mutex_);
      ++settlements_;
      if (!first_) first_ = Settled{resolved, std::move(value)};
    }
    settled_cv_.notify_all();
  }

  const std::string command_;
  const std::shared_ptr<platform::Window> window_;
  const std::map<std::string, std::string> args_;
  mutable std::mutex mutex_;
  std::condition_variable settled_cv_;
  std::optional<Settled> first_;
  int settlements_ = 0;
};

}  // namespace tavrin::test
