#include "irsdk/connection.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <string>
#include <vector>

#include "gridlune/testkit/sdk_sim.hpp"

namespace gridlune::irsdk {
namespace {

using namespace std::chrono_literals;
using testkit::SdkSim;
using testkit::small_frame;

// Header field offsets.
constexpr std::size_t kStatus = 4, kUpdate = 12, kInfoLen = 16, kInfoOffset = 20, kNumVars = 24,
                      kVarOffset = 28, kNumBuf = 32, kBufLen = 36;
constexpr std::size_t entry_tick(int i) {
  return 48 + 16 * static_cast<std::size_t>(i);
}
constexpr std::size_t entry_offset(int i) {
  return entry_tick(i) + 4;
}

IrsdkConnection open(SdkSim& sim, IrsdkConfig config = {}) {
  auto c = open_irsdk(config, sim.sdk);
  EXPECT_TRUE(c) << (c ? "" : c.error().to_string());
  return std::move(*c);
}

// Opens and lets the first pass learn the current tick.
IrsdkConnection open_and_learn(SdkSim& sim) {
  auto c = open(sim);
  EXPECT_EQ(wait_for_frame(c, 0).kind, FrameWaitKind::Timeout);
  return c;
}

TEST(WaitForFrame, TheFirstPassLearnsTheTickAndALaterTickIsDelivered) {
  SdkSim sim;
  sim.publish(1);
  auto c = open(sim);
  EXPECT_FALSE(is_fresh(c)) << "no frame delivered yet";
  EXPECT_EQ(wait_for_frame(c, 0).kind, FrameWaitKind::Timeout);
  sim.publish(2);
  const auto got = wait_for_frame(c, 0);
  ASSERT_EQ(got.kind, FrameWaitKind::Frame);
  EXPECT_EQ(got.frame->tick, 2);
  EXPECT_EQ(got.frame->buffer_index, 1);
  EXPECT_EQ(got.frame->data, small_frame(2));
  EXPECT_EQ(get_value(c.frame_view(), "Speed"), VarValue(1.0f));
  EXPECT_TRUE(is_fresh(c));
  // The same tick again is not a new frame.
  EXPECT_EQ(wait_for_frame(c, 0).kind, FrameWaitKind::Timeout);
}

// A late look: the buffers hold frames the reader has not had. Each is delivered, oldest
// first; only what the simulator wrote over (tick 1 here) is gone.
TEST(WaitForFrame, EveryBufferNewerThanTheLastFrameIsDeliveredOldestFirst) {
  SdkSim sim;
  auto c = open_and_learn(sim);
  // Four frames over three buffers: buffer 0 holds tick 4, buffer 1 tick 2, buffer 2 tick 3.
  for (int t = 1; t <= 4; ++t)
    sim.publish(t);
  const std::vector<std::pair<int, int>> expected = {{2, 1}, {3, 2}, {4, 0}};
  for (const auto& [tick, index] : expected) {
    const auto got = wait_for_frame(c, 0);
    ASSERT_EQ(got.kind, FrameWaitKind::Frame);
    EXPECT_EQ(got.frame->tick, tick);
    EXPECT_EQ(got.frame->buffer_index, index);
    EXPECT_EQ(got.frame->data, small_frame(tick));
  }
  EXPECT_EQ(wait_for_frame(c, 0).kind, FrameWaitKind::Timeout);

  // The oldest newer buffer is being written over while it is copied: it is passed over, and
  // the next newer one delivered.
  sim.publish(5);
  sim.publish(6);
  const auto five_at = static_cast<std::size_t>(sim.peek(entry_offset(1)));
  sim.sdk.on_copy = [&](std::size_t offset, std::size_t length) {
    if (length == 32 && offset == five_at)
      sim.poke(entry_tick(1), INT_MIN);
  };
  const auto got = wait_for_frame(c, 0);
  ASSERT_EQ(got.kind, FrameWaitKind::Frame);
  EXPECT_EQ(got.frame->tick, 6);
}

TEST(WaitForFrame, AFrameArrivingDuringTheWaitIsDelivered) {
  SdkSim sim;
  auto c = open_and_learn(sim);
  int waits = 0;
  sim.sdk.on_wait = [&](std::uint32_t timeout) {
    EXPECT_EQ(timeout, 1000u) << "the whole time-out is left at the first wait";
    ++waits;
    sim.sdk.fake_clock.advance(16ms);
    sim.publish(7);
    return platform::EventWait::Signalled;
  };
  const auto got = wait_for_frame(c, 1000);
  ASSERT_EQ(got.kind, FrameWaitKind::Frame);
  EXPECT_EQ(got.frame->tick, 7);
  EXPECT_EQ(waits, 1);
}

TEST(WaitForFrame, ATornCopyIsNeverDeliveredAndTheWaitEndsAtTheDeadline) {
  SdkSim sim;
  auto c = open_and_learn(sim);
  int tick = 1;
  sim.publish(tick);
  // A writer that rewrites the buffer being copied, every time.
  sim.sdk.on_copy = [&](std::size_t offset, std::size_t length) {
    if (length == 32)
      for (int i = 0; i < 3; ++i)
        if (static_cast<std::size_t>(sim.peek(entry_offset(i))) == offset)
          sim.poke(entry_tick(i), INT_MIN);
  };
  sim.sdk.on_wait = [&](std::uint32_t) {
    sim.sdk.fake_clock.advance(16ms);
    sim.publish(++tick);
    return platform::EventWait::Signalled;
  };
  EXPECT_EQ(wait_for_frame(c, 100).kind, FrameWaitKind::Timeout);
  EXPECT_GE(tick, 7) << "the reader kept trying at each signal until the deadline";
  // The writer settles: the next copy holds.
  sim.sdk.on_copy = nullptr;
  sim.publish(++tick);
  const auto got = wait_for_frame(c, 0);
  ASSERT_EQ(got.kind, FrameWaitKind::Frame);
  EXPECT_EQ(got.frame->tick, tick);
}

TEST(WaitForFrame, ATickThatGoesBackIsFollowed) {
  SdkSim sim;
  sim.publish(100);
  auto c = open_and_learn(sim);
  sim.publish(101);
  ASSERT_EQ(wait_for_frame(c, 0).kind, FrameWaitKind::Frame);
  // The simulator restarted in the memory still held (as on Windows): every buffer's tick is
  // small again, and its session info is new although its update counter is the same as the
  // old one's. The restart reads the variables and the session info anew.
  const std::int32_t counter = sim.peek(kUpdate);
  const auto generation = c.layout_generation();
  for (int i = 0; i < 3; ++i)
    sim.poke(entry_tick(i), 0);
  sim.writer->set_session_info("---\nWeekendInfo:\n TrackID: 2\n");
  sim.poke(kUpdate, counter);
  sim.publish(3);
  EXPECT_EQ(wait_for_frame(c, 0).kind, FrameWaitKind::Timeout) << "tick 3 only lowers the last";
  EXPECT_EQ(std::string(c.session_info().begin(), c.session_info().end()).substr(0, 29),
            "---\nWeekendInfo:\n TrackID: 2\n");
  EXPECT_GT(c.layout_generation(), generation);
  sim.publish(4);
  const auto got = wait_for_frame(c, 0);
  ASSERT_EQ(got.kind, FrameWaitKind::Frame);
  EXPECT_EQ(got.frame->tick, 4);
}

TEST(WaitForFrame, ALayoutChangeReadsTheVariableHeadersAgain) {
  // Not only bufLen: a change of numVars or varHeaderOffset alone also means new headers, since
  // offsets from the old ones would silently read wrong values.
  struct Case {
    const char* name;
    std::size_t field;
    std::int32_t delta;
    std::size_t vars;
    const char* first;
  };
  for (const Case& k : {Case{"bufLen", kBufLen, -4, 4, "SessionTime"},
                        Case{"numVars", kNumVars, -1, 3, "SessionTime"},
                        Case{"varHeaderOffset", kVarOffset, 144, 4, "SessionState"}}) {
    SCOPED_TRACE(k.name);
    SdkSim sim;
    auto c = open_and_learn(sim);
    ASSERT_EQ(c.layout_generation(), 0u);
    ASSERT_EQ(c.vars().size(), 4u);
    sim.poke(k.field, sim.peek(k.field) + k.delta);
    sim.publish(1);
    const auto got = wait_for_frame(c, 0);
    ASSERT_EQ(got.kind, FrameWaitKind::Frame);
    EXPECT_EQ(c.layout_generation(), 1u);
    EXPECT_EQ(c.vars().size(), k.vars);
    EXPECT_EQ(c.vars()[0].name(), k.first);
    EXPECT_EQ(c.session_info().size(), 256u) << "the session info is copied again";
    // Another frame on the same layout reads nothing again.
    sim.publish(2);
    ASSERT_EQ(wait_for_frame(c, 0).kind, FrameWaitKind::Frame);
    EXPECT_EQ(c.layout_generation(), 1u);
  }
}

TEST(WaitForFrame, TheSessionInfoIsCopiedWhenItsCounterChanges) {
  SdkSim sim;
  auto c = open_and_learn(sim);
  const auto first_marker = c.session_info_marker();
  sim.writer->set_session_info("---\nWeekendInfo:\n TrackName: monza\n");
  sim.publish(1);
  ASSERT_EQ(wait_for_frame(c, 0).kind, FrameWaitKind::Frame);
  EXPECT_NE(c.session_info_marker(), first_marker);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.session_info().data()), 36),
            std::string("---\nWeekendInfo:\n TrackName: monza\n\0", 36));
  // A counter change while the region is invalid keeps the bytes but takes the counter.
  const auto kept = c.session_info();
  sim.poke(kInfoLen, -1);
  sim.poke(kUpdate, 99);
  sim.publish(2);
  ASSERT_EQ(wait_for_frame(c, 0).kind, FrameWaitKind::Frame);
  EXPECT_EQ(c.session_info_marker(), 99);
  EXPECT_EQ(c.session_info(), kept);
}

TEST(WaitForFrame, DisconnectedWhenTheStatusBitClearsOrTheLayoutBreaks) {
  struct Case {
    const char* name;
    std::size_t field;
    std::int32_t value;
  };
  for (const Case& k : {Case{"status clear", kStatus, 0}, Case{"negative bufLen", kBufLen, -1},
                        Case{"headers past the end", kNumVars, 100000},
                        Case{"buffer past the end", entry_offset(0), 0x7fff0000},
                        Case{"negative buffer offset", entry_offset(0), -8}}) {
    SCOPED_TRACE(k.name);
    SdkSim sim;
    auto c = open_and_learn(sim);
    sim.publish(1);
    ASSERT_EQ(wait_for_frame(c, 0).kind, FrameWaitKind::Frame);
    sim.poke(k.field, k.value);
    sim.publish(2); // lands in buffer 1
    sim.publish(3); // lands in buffer 2
    sim.publish(4); // lands in buffer 0, the one whose offset may be broken
    // The sound buffers older than the broken one may still be delivered first.
    auto got = wait_for_frame(c, 0);
    for (int i = 0; i < 2 && got.kind == FrameWaitKind::Frame; ++i)
      got = wait_for_frame(c, 0);
    EXPECT_EQ(got.kind, FrameWaitKind::Disconnected);
    EXPECT_FALSE(is_fresh(c));
  }
}

TEST(WaitForFrame, AFailedEventWaitIsADisconnect) {
  SdkSim sim;
  auto c = open_and_learn(sim);
  sim.sdk.on_wait = [](std::uint32_t) { return platform::EventWait::Failed; };
  EXPECT_EQ(wait_for_frame(c, 50).kind, FrameWaitKind::Disconnected);
}

TEST(WaitForFrame, ThirtySecondsWithoutAFrameIsStaleAndTheMemoryIsNotRead) {
  SdkSim sim;
  auto c = open_and_learn(sim);
  sim.publish(1);
  ASSERT_EQ(wait_for_frame(c, 0).kind, FrameWaitKind::Frame);
  sim.sdk.fake_clock.advance(29999ms);
  EXPECT_TRUE(is_fresh(c));
  sim.sdk.fake_clock.advance(1ms);
  EXPECT_FALSE(is_fresh(c));
  int copies = 0;
  sim.sdk.on_copy = [&](std::size_t, std::size_t) { ++copies; };
  sim.publish(2);
  EXPECT_EQ(wait_for_frame(c, 1000).kind, FrameWaitKind::Disconnected);
  EXPECT_EQ(copies, 0);
}

// The memory a crashed simulator left behind: it opens (its status bit is still set) but never
// delivers a frame. Counted from the opening, it goes stale like a connection whose frames
// stopped, so its owner opens the simulator's memory again.
TEST(WaitForFrame, AMemoryThatNeverDeliversAFrameIsStaleAfterTheStalenessFromOpening) {
  SdkSim sim;
  sim.publish(7);
  auto c = open(sim, IrsdkConfig{1ms, 5s, false});
  EXPECT_EQ(wait_for_frame(c, 1000).kind, FrameWaitKind::Timeout);
  sim.sdk.fake_clock.advance(3999ms); // 4999 ms since opening
  EXPECT_EQ(wait_for_frame(c, 0).kind, FrameWaitKind::Timeout);
  sim.sdk.fake_clock.advance(1ms);
  EXPECT_EQ(wait_for_frame(c, 0).kind, FrameWaitKind::Disconnected);
  EXPECT_FALSE(is_fresh(c));
}

// A simulator that started again made a new memory under its name: the one held gets no more
// frames. A wait that sees no new frame finds that out; frames still in the old memory are
// delivered first.
TEST(WaitForFrame, AReplacedMemoryDisconnectsOnceNoNewFrameComes) {
  SdkSim sim;
  auto c = open_and_learn(sim);
  sim.publish(1);
  sim.sdk.memory_replaced = true;
  ASSERT_EQ(wait_for_frame(c, 100).kind, FrameWaitKind::Frame);
  EXPECT_EQ(wait_for_frame(c, 100).kind, FrameWaitKind::Disconnected);
  EXPECT_FALSE(is_fresh(c));

  SdkSim same;
  auto kept = open_and_learn(same);
  EXPECT_EQ(wait_for_frame(kept, 100).kind, FrameWaitKind::Timeout) << "not replaced: waits on";
}

TEST(WaitForFrame, PollingBySleepInsteadOfTheEvent) {
  SdkSim sim;
  auto c = open(sim, IrsdkConfig{1ms, 30s, true});
  ASSERT_EQ(wait_for_frame(c, 0).kind, FrameWaitKind::Timeout);
  int sleeps = 0;
  sim.sdk.fake_clock.on_sleep([&](std::chrono::nanoseconds d) {
    EXPECT_EQ(d, 1ms);
    if (++sleeps == 5)
      sim.publish(1);
  });
  sim.sdk.on_wait = [](std::uint32_t) -> platform::EventWait {
    ADD_FAILURE() << "the event is not waited on";
    return platform::EventWait::Failed;
  };
  ASSERT_EQ(wait_for_frame(c, 100).kind, FrameWaitKind::Frame);
  EXPECT_EQ(sleeps, 5);
}

TEST(WaitForFrame, WithoutBuffersTheFirstNewerTickDisconnects) {
  auto plan = testkit::small_plan();
  plan.num_buf = 0;
  SdkSim sim(plan);
  auto c = open_and_learn(sim);
  sim.poke(entry_tick(0), 5);
  EXPECT_EQ(wait_for_frame(c, 0).kind, FrameWaitKind::Disconnected);
}

TEST(WaitForFrame, TheTimeLeftIsWaitedInWholeMilliseconds) {
  SdkSim sim;
  auto c = open_and_learn(sim);
  std::vector<std::uint32_t> waits;
  sim.sdk.on_wait = [&](std::uint32_t ms) {
    waits.push_back(ms);
    sim.sdk.fake_clock.advance(std::chrono::microseconds(400'500));
    return platform::EventWait::Signalled;
  };
  EXPECT_EQ(wait_for_frame(c, 1000).kind, FrameWaitKind::Timeout);
  EXPECT_EQ(waits, (std::vector<std::uint32_t>{1000, 599, 199}));
}

TEST(Broadcast, TheTelemetryCommandCarriesItsArgumentInTheHighWord) {
  FakeSdk sdk;
  ASSERT_TRUE(broadcast_telemetry_command(1, sdk));
  ASSERT_TRUE(broadcast_telemetry_command(0, sdk));
  EXPECT_EQ(sdk.broadcasts, (std::vector<std::uint64_t>{10 + 65536, 10}));
  sdk.broadcast_error = IrsdkError::io("SendNotifyMessageW", 1400);
  EXPECT_EQ(broadcast_telemetry_command(1, sdk).error(), *sdk.broadcast_error);
}

} // namespace
} // namespace gridlune::irsdk
