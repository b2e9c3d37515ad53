/*
 * Passes closures from any thread to the thread that built the queue. push appends a call under
 * the mutex and attaches one idle source to the loop's context. dispatch then drains the whole
 * batch on that loop. run waits on a promise: dispatch sets it to true after the call runs, and
 * close sets it to false when it drops the call.
 */
#include "shell/gtk/main_queue.h"

#include <utility>

namespace tavrin::platform {

MainQueue::MainQueue(GMainContext* context)
    : main_thread_(std::this_thread::get_id()), context_(g_main_context_ref(context)) {}

MainQueue::~MainQueue() {
  close();
  g_main_context_unref(context_);
}

bool MainQueue::push(Call call) {
  std::unique_lock lock(mutex_);
  if (closed_) return false;
  calls_.push_back(std::move(call));
  // Only one idle source is pending at a time; later pushes join it until dispatch clears wake_.
  if (!wake_) {
    // An idle source at default priority: it runs soon even while the loop is busy drawing.
    wake_.reset(g_idle_source_new());
    g_source_set_priority(wake_.get(), G_PRIORITY_DEFAULT);
    g_source_set_callback(wake_.get(), &MainQueue::dispatch, this, nullptr);
    g_source_attach(wake_.get(), context_);
  }
  return true;
}

bool MainQueue::post(std::function<void()> fn) { return push(Call{std::move(fn), nullptr}); }

Result<void, std::string> MainQueue::run(std::function<void()> fn) {
  // Running inline avoids waiting for a dispatch that only this same thread could run.
  if (is_main_thread()) {
    fn();
    return Ok{};
  }
  auto done = std::make_shared<std::promise<bool>>();
  auto ran = done->get_future();
  if (!push(Call{std::move(fn), done}) || !ran.get()) return unexpected("the event loop has ended");
  return Ok{};
}

gboolean MainQueue::dispatch(gpointer self) {
  auto& queue = *static_cast<MainQueue*>(self);
  std::deque<Call> calls;
  {
    const std::lock_guard lock(queue.mutex_);
    // The batch is swapped out and wake_ is cleared under the lock, so a call pushed while the
    // batch runs attaches a fresh source. Calls then run without the lock and may push again.
    calls.swap(queue.calls_);
    queue.wake_.reset();
  }
  for (auto& call : calls) {
    call.fn();
    call.fn = nullptr;
    if (call.done) call.done->set_value(true);
  }
  return G_SOURCE_REMOVE;
}

void MainQueue::close() {
  std::deque<Call> dropped;
  {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(calls_);
    if (wake_) g_source_destroy(wake_.get());
    wake_.reset();
  }
  for (auto& call : dropped) {
    call.fn = nullptr;
    if (call.done) call.done->set_value(false);
  }
}

}  // namespace tavrin::platform
