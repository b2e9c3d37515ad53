// The answer a task waits for while the main thread shows something. Set once; whoever drops
// the last reference without an answer (a call dropped with the loop, a panel destroyed
// unanswered) answers none.
#pragma once

#include <future>
#include <optional>
#include <utility>

namespace tavrin::platform {

template <class T>
class OnceAnswer {
 public:
  OnceAnswer() = default;
  OnceAnswer(const OnceAnswer&) = delete;
  OnceAnswer& operator=(const OnceAnswer&) = delete;
  ~OnceAnswer() { set(std::nullopt); }

  std::future<std::optional<T>> future() { return promise_.get_future(); }
  void set(std::optional<T> answer) {
    if (set_) return;
    set_ = true;
    promise_.set_value(std::move(answer));
  }

 private:
  std::promise<std::optional<T>> promise_;
  bool set_ = false;
};

}  // namespace tavrin::platform
