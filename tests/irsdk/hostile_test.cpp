// Hostile blocks never make the reader allocate what their header claims.
#include <gtest/gtest.h>

#include "../format-ibt/alloc_probe.hpp"
#include "gridlune/testkit/sdk_sim.hpp"
#include "irsdk/connection.hpp"

namespace gridlune::irsdk {
namespace {

TEST(HostileBlock, AHugeBufLenWithoutBuffersAllocatesNothingOfItsSize) {
  auto plan = testkit::small_plan();
  plan.num_buf = 0;
  testkit::SdkSim sim(plan);
  sim.poke(36, 2147483647); // bufLen: only checked against buffers that exist
  testkit::AllocProbe probe;
  auto c = open_irsdk({}, sim.sdk);
  ASSERT_TRUE(c) << c.error().to_string();
  ASSERT_EQ(wait_for_frame(*c, 0).kind, FrameWaitKind::Timeout);
  sim.poke(48, 5);
  EXPECT_EQ(wait_for_frame(*c, 0).kind, FrameWaitKind::Disconnected);
  EXPECT_LT(probe.largest(), 64u * 1024u);
}

// The memory cut short after opening (any user can do that to the simulator's object on Linux):
// the reader finds out at its next read and reports a disconnect; nothing is read past what
// is left.
TEST(HostileBlock, AMemoryCutShortAfterOpeningIsADisconnect) {
  for (const std::size_t left : {std::size_t{0}, std::size_t{64}, std::size_t{200}}) {
    SCOPED_TRACE(left);
    testkit::SdkSim sim;
    auto c = open_irsdk({}, sim.sdk);
    ASSERT_TRUE(c) << c.error().to_string();
    ASSERT_EQ(wait_for_frame(*c, 0).kind, FrameWaitKind::Timeout);
    sim.publish(1);
    ASSERT_EQ(wait_for_frame(*c, 0).kind, FrameWaitKind::Frame);
    sim.publish(2);
    sim.sdk.image.resize(left);
    sim.sdk.image.shrink_to_fit();
    EXPECT_EQ(wait_for_frame(*c, 0).kind, FrameWaitKind::Disconnected);
    EXPECT_FALSE(is_fresh(*c));
    const auto again = open_irsdk({}, sim.sdk);
    ASSERT_FALSE(again);
    const std::string text = again.error().to_string();
    EXPECT_TRUE(text.starts_with("shared memory truncated: ")) << text;
    EXPECT_TRUE(text.ends_with("mapping has " + std::to_string(left))) << text;
  }
}

} // namespace
} // namespace gridlune::irsdk
