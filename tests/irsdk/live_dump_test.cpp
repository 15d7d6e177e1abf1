// The recorded image of the simulator's shared memory (three rotating buffers) read as if it
// were live.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "irsdk/connection.hpp"
#include "irsdk/fake_sdk.hpp"

namespace gridlune::irsdk {
namespace {

std::vector<std::uint8_t> read_dump() {
  const std::filesystem::path p =
      std::filesystem::path(GRIDLUNE_TESTDATA_DIR) / "teamjorge_live_test_file.ibt";
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(LiveDump, TheNewerBuffersAreReadInTickOrderWithTheirValues) {
  FakeSdk sdk;
  sdk.image = read_dump();
  ASSERT_EQ(sdk.image.size(), 1191936u);
  auto c = open_irsdk({}, sdk);
  ASSERT_TRUE(c) << c.error().to_string();
  EXPECT_EQ(c->vars().size(), 323u);
  EXPECT_EQ(c->header().num_buf, 3);
  EXPECT_EQ(c->session_info().size(), 524288u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(c->session_info().data()), 16),
            "---\nWeekendInfo:");
  // Ticks 2004, 2005, 2003: the first pass learns 2005.
  ASSERT_EQ(wait_for_frame(*c, 0).kind, FrameWaitKind::Timeout);
  // The simulator moves on by three ticks without touching the data: buffer 1 is still newest.
  for (std::size_t i = 0; i < 3; ++i) {
    auto* tick = sdk.image.data() + 48 + 16 * i;
    *tick = static_cast<std::uint8_t>(*tick + 3);
  }
  // All three are newer than 2005 now; they come oldest first, the newest (buffer 1) last.
  auto got = wait_for_frame(*c, 0);
  for (const auto& [tick, index] : {std::pair{2006, 2}, std::pair{2007, 0}}) {
    ASSERT_EQ(got.kind, FrameWaitKind::Frame);
    EXPECT_EQ(got.frame->tick, tick);
    EXPECT_EQ(got.frame->buffer_index, index);
    got = wait_for_frame(*c, 0);
  }
  ASSERT_EQ(got.kind, FrameWaitKind::Frame);
  EXPECT_EQ(got.frame->buffer_index, 1);
  EXPECT_EQ(got.frame->tick, 2008);
  ASSERT_EQ(got.frame->data.size(), 8154u);
  const FrameView view = c->frame_view();
  EXPECT_EQ(get_int(view, "SessionTick"), 3443);
  EXPECT_EQ(get_value(view, "SessionTime"), VarValue(53.14999923705867));
  EXPECT_EQ(get_bool(view, "IsReplayPlaying"), true);
  EXPECT_EQ(get_int(view, "CarIdxLap", 63), -1);
  EXPECT_EQ(get_int(view, "CarIdxLap", 64).error().to_string(),
            "array entry 64 out of bounds (count 64)");
  EXPECT_TRUE(c->vars().find("SteeringWheelPctTorqueSignStops"));
}

} // namespace
} // namespace gridlune::irsdk
