/*
 * Runs posted tasks one at a time, in posting order, on the thread that calls run. The invoker
 * uses this to carry command calls over to that thread; its caller gets true at once, and the
 * outcome, even an unknown command, arrives through the reply.
 */
#include "gridlune/app/event_loop.hpp"

#include <memory>

#include "gridlune/app/permissions.hpp"

namespace gridlune::app {

void EventLoop::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (quitting_)
      return;
    tasks_.push_back(std::move(task));
  }
  cv_.notify_one();
}

void EventLoop::run() {
  {
    std::lock_guard lock(mutex_);
    loop_thread_ = std::this_thread::get_id();
  }
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return quitting_ || !tasks_.empty(); });
      // Empty here means quitting: tasks queued before quit still run first.
      if (tasks_.empty())
        return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Run without the lock, so a task may itself post or quit.
    task();
  }
}

void EventLoop::quit() {
  {
    std::lock_guard lock(mutex_);
    quitting_ = true;
  }
  cv_.notify_all();
}

bool EventLoop::on_loop_thread() const {
  std::lock_guard lock(mutex_);
  return loop_thread_ == std::this_thread::get_id();
}

bool LoopInvoker::invoke(InvokeCall call, InvokeReply reply) {
  auto shared = std::make_shared<InvokeReply>(std::move(reply));
  auto request = std::make_shared<InvokeCall>(std::move(call));
  loop_.post([this, shared, request] {
    // Copied before the request is moved away, for the not-found text.
    const std::string name = request->command;
    // The reply may outlive this task (asynchronous commands); it is shared with the command.
    if (!inner_->invoke(std::move(*request), [shared](InvokeResult r) { (*shared)(std::move(r)); }))
      (*shared)(std::unexpected(command_not_found_text(name)));
  });
  return true;
}

} // namespace gridlune::app
