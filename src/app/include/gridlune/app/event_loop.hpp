#pragma once
// The program's event loop: one thread that runs posted tasks one at a time, in order. The
// synchronous commands run here (never two at once, as the command layer expects), whichever
// bridge thread received their call.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "gridlune/app/invoker.hpp"

namespace gridlune::app {

// The program's main thread as other threads reach it: the thread of the event loop, where
// commands, window events and the tray run one at a time.
class MainThread {
public:
  virtual ~MainThread() = default;
  // Queues a task; safe from any thread. A task that can no longer run (the loop has ended) is
  // destroyed without running.
  virtual void post(std::function<void()> task) = 0;
  virtual bool on_loop_thread() const = 0;
};

class EventLoop final : public MainThread {
public:
  // Queues a task; safe from any thread. Tasks posted after quit() are dropped.
  void post(std::function<void()> task) override;
  // Runs tasks on the calling thread until quit(); the tasks queued by then still run.
  void run();
  void quit();
  bool on_loop_thread() const override;

private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  bool quitting_ = false;
  std::thread::id loop_thread_;
};

// Hands every call to `inner` on the event loop's thread. A name `inner` does not know is
// answered with the shell's not-found text.
class LoopInvoker final : public CommandInvoker {
public:
  LoopInvoker(MainThread& loop, CommandInvoker& inner) : loop_(loop), inner_(&inner) {}
  bool invoke(InvokeCall call, InvokeReply reply) override;
  // Replaces the command layer; before the loop runs (its tasks read it on the loop's thread).
  void set_inner(CommandInvoker& inner) { inner_ = &inner; }

private:
  MainThread& loop_;
  CommandInvoker* inner_;
};

} // namespace gridlune::app
