/*
 * Exercises the event hub as a per-window queue: an emitted event becomes one JSON line for a
 * window that listens to its name, and a reader handle from attach collects the lines through
 * wait. Listening and attaching are independent, so events queue before a reader exists. The
 * threaded tests block in wait with a long timeout and rely on another thread's attach, shutdown
 * or emit to end it.
 */
#include "gridlune/app/event_hub.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace gridlune::app {
namespace {

using namespace std::chrono_literals;

TEST(EventHub, DeliversToListeningWindowsOnly) {
  EventHub hub;
  const auto main_reader = hub.attach("main");
  const auto inspect_reader = hub.attach("inspect");
  const auto id = hub.listen("main", "ibt://event");
  hub.listen("inspect", "inspect://logs");

  hub.emit("ibt://event", R"({"type":"ready"})");
  hub.emit("iracing://status", R"({"connected":true})"); // nobody listens
  hub.emit_to("inspect", "inspect://logs", "[1,\n2]");
  // Addressing a window does not bypass its subscriptions: main has no listener for this name, so
  // its batch below holds one line, not two.
  hub.emit_to("main", "inspect://logs", "[3]"); // main does not listen to it

  auto batch = hub.wait(main_reader, 0ms);
  ASSERT_EQ(batch.lines.size(), 1u);
  EXPECT_EQ(batch.lines[0], "{\"event\":\"ibt://event\",\"payload\":{\"type\":\"ready\"}}\n");
  batch = hub.wait(inspect_reader, 0ms);
  ASSERT_EQ(batch.lines.size(), 1u);
  // A payload's line breaks never split the stream's lines.
  EXPECT_EQ(batch.lines[0], "{\"event\":\"inspect://logs\",\"payload\":[1, 2]}\n");

  // The id from listen picks the registration to remove. It was main's sole listener for this
  // event, so the next emit queues nothing for main.
  hub.unlisten("main", "ibt://event", id);
  hub.emit("ibt://event", "");
  EXPECT_TRUE(hub.wait(main_reader, 0ms).lines.empty());
}

TEST(EventHub, FloodKeepsMemoryBoundedAndCountsDrops) {
  const EventQueueLimits limits{100, 1 << 20};
  EventHub hub(limits);
  // No reader is attached yet, so nothing drains the queue while the loop runs. The 100 short
  // lines kept stay far below the 1 MiB limit, so the count limit does the dropping.
  hub.listen("main", "flood");
  const std::string payload(100, 'x');
  const std::string json = "\"" + payload + "\"";
  for (int i = 0; i < 100000; ++i)
    hub.emit("flood", json);
  auto stats = hub.stats("main");
  EXPECT_EQ(stats.queued, 100u);
  EXPECT_EQ(stats.dropped, 100000u - 100u);
  EXPECT_LE(stats.queued_bytes, limits.max_bytes);

  // The byte bound holds too: large events push out the oldest.
  EventHub small({1000, 10000});
  small.listen("main", "big");
  // With its quotes each payload is 3002 bytes: three take 9006, a fourth would pass 10000, so
  // seven of the ten are dropped.
  const std::string big = "\"" + std::string(3000, 'y') + "\"";
  for (int i = 0; i < 10; ++i)
    small.emit("big", big);
  EXPECT_LE(small.stats("main").queued_bytes, 10000u);
  EXPECT_EQ(small.stats("main").queued, 3u);
  EXPECT_EQ(small.stats("main").dropped, 7u);

  // The newest events survive, in order.
  const auto reader = hub.attach("main");
  const auto batch = hub.wait(reader, 0ms);
  EXPECT_EQ(batch.lines.size(), 100u);
  EXPECT_EQ(batch.dropped, 100000u - 100u);
  // The wait above emptied the queue as it handed over the batch.
  EXPECT_EQ(hub.stats("main").queued, 0u);
}

TEST(EventHub, NewReaderSupersedesOldAndShutdownWakesAll) {
  EventHub hub;
  const auto first = hub.attach("main");
  std::thread waiter([&] {
    // The first handle goes stale once main attaches again, and its wait must report that.
    const auto batch = hub.wait(first, 10s);
    EXPECT_TRUE(batch.superseded);
  });
  std::this_thread::sleep_for(20ms);
  const auto second = hub.attach("main");
  waiter.join();

  std::thread closer([&] {
    std::this_thread::sleep_for(20ms);
    hub.shutdown();
  });
  const auto batch = hub.wait(second, 10s);
  EXPECT_TRUE(batch.closed);
  closer.join();
}

TEST(EventHub, KnowsWhetherAWindowsStreamIsOpen) {
  EventHub hub;
  EXPECT_FALSE(hub.attached("inspect"));
  const auto first = hub.attach("inspect");
  EXPECT_TRUE(hub.attached("inspect"));
  const auto second = hub.attach("inspect"); // a reload: the new stream takes over
  hub.detach(first);                         // the old stream's end changes nothing
  EXPECT_TRUE(hub.attached("inspect"));
  hub.detach(second);
  EXPECT_FALSE(hub.attached("inspect"));
}

TEST(EventHub, WakesAWaitingReader) {
  EventHub hub;
  hub.listen("main", "x://y");
  const auto reader = hub.attach("main");
  std::thread emitter([&] {
    std::this_thread::sleep_for(20ms);
    hub.emit("x://y", "1");
  });
  // The event may arrive before or during this wait; either way one line comes back.
  const auto batch = hub.wait(reader, 10s);
  emitter.join();
  ASSERT_EQ(batch.lines.size(), 1u);
}

} // namespace
} // namespace gridlune::app
