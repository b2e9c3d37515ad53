// Calls handed to the main thread from anywhere. Calls still queued when the event loop ends
// are dropped and their waiters released, so no thread waits for a loop that is gone.
#pragma once

#include <glib.h>

#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "shell/gtk/gobject_ptr.h"
#include "util/result.h"

namespace tavrin::platform {

class MainQueue {
 public:
  // The calling thread becomes the main thread; `context` is the one its loop runs.
  explicit MainQueue(GMainContext* context);
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;
  ~MainQueue();

  bool is_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  // Queues `fn`, also when called on the main thread. False once closed.
  bool post(std::function<void()> fn);
  // Runs `fn` on the main thread and waits; inline when called there.
  Result<void, std::string> run(std::function<void()> fn);
  // Main thread, when the loop has ended: drops queued calls and refuses new ones.
  void close();

 private:
  struct Call {
    std::function<void()> fn;
    std::shared_ptr<std::promise<bool>> done;  // set to whether fn ran, for waiting callers
  };

  bool push(Call call);
  static gboolean dispatch(gpointer self);

  const std::thread::id main_thread_;
  GMainContext* const context_;
  std::mutex mutex_;
  std::deque<Call> calls_;
  GSourcePtr wake_;  // the pending dispatch, if any
  bool closed_ = false;
};

}  // namespace tavrin::platform
