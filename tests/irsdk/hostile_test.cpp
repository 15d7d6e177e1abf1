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

} // namespace
} // namespace gridlune::irsdk
