#include "gridlune/app/event_loop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace gridlune::app {
namespace {

// Counts how many calls run at once and on which thread.
class Probe final : public CommandInvoker {
public:
  explicit Probe(EventLoop& loop) : loop_(loop) {}
  bool invoke(InvokeCall call, InvokeReply reply) override {
    if (call.command != "probe")
      return false;
    const int now = ++running_;
    overlap_ = overlap_ || now > 1;
    on_loop_ = on_loop_ && loop_.on_loop_thread();
    std::this_thread::yield();
    --running_;
    reply(std::string("null"));
    return true;
  }
  std::atomic<int> running_{0};
  std::atomic<bool> overlap_{false};
  std::atomic<bool> on_loop_{true};

private:
  EventLoop& loop_;
};

TEST(EventLoop, RunsCallsFromManyThreadsOneAtATimeOnItsThread) {
  EventLoop loop;
  Probe probe(loop);
  LoopInvoker invoker(loop, probe);
  std::thread runner([&] { loop.run(); });

  std::vector<std::future<InvokeResult>> results;
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i) {
    auto done = std::make_shared<std::promise<InvokeResult>>();
    results.push_back(done->get_future());
    callers.emplace_back([&invoker, done, i] {
      EXPECT_TRUE(invoker.invoke({"main", i == 7 ? "unknown" : "probe", "{}"},
                                 [done](InvokeResult r) { done->set_value(std::move(r)); }));
    });
  }
  for (auto& c : callers)
    c.join();
  for (int i = 0; i < 8; ++i) {
    const InvokeResult r = results[i].get();
    if (i == 7) {
      EXPECT_EQ(r, std::unexpected(std::string("Command unknown not found")));
    } else {
      EXPECT_EQ(r, std::string("null"));
    }
  }
  EXPECT_FALSE(probe.overlap_);
  EXPECT_TRUE(probe.on_loop_);
  loop.quit();
  runner.join();
}

TEST(EventLoop, QuitRunsWhatIsQueuedAndDropsLaterTasks) {
  EventLoop loop;
  int ran = 0;
  loop.post([&] { ++ran; });
  loop.quit();
  loop.post([&] { ran += 10; });
  loop.run();
  EXPECT_EQ(ran, 1);
}

} // namespace
} // namespace gridlune::app
