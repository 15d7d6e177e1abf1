/*
 * Checks how a shared-memory mapping is accepted or refused when it is opened. The layout cases
 * start from one sound header, break it in a single respect and compare the exact error text, with
 * the mapping size passed as a plain number so no memory is needed. The later tests go through the
 * whole opening with a fake SDK: missing or short mappings, a failing event, and a good image
 * whose decoded contents are read back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gridlune/testkit/sdk_sim.hpp"
#include "irsdk/connection.hpp"

namespace gridlune::irsdk {
namespace {

using namespace telemetry_layout;

// A header for a mapping of 4096 bytes that passes every check.
IrsdkHeader sound_header() {
  // The regions do not overlap: two variable headers of 144 bytes run from 112 to 400, the session
  // info from 400 to 500, and the 64-byte buffers from 1000 and 2000. A case can thus break one
  // bound without disturbing another.
  IrsdkHeader h;
  h.status = 1;
  h.num_vars = 2;
  h.var_header_offset = 112;
  h.session_info_len = 100;
  h.session_info_offset = 400;
  h.num_buf = 2;
  h.buf_len = 64;
  // Each entry is a tick followed by an offset.
  h.buffers[0] = {0, 1000};
  h.buffers[1] = {0, 2000};
  return h;
}

// One way to spoil the sound header, with the error it must produce.
struct LayoutCase {
  const char* name;
  // A plain function pointer is enough, because the lambdas below capture nothing.
  void (*mutate)(IrsdkHeader&);
  const char* text; // empty: the layout passes
};

// GoogleTest finds this by argument lookup and prints the case name in failures instead of the raw
// bytes of the struct.
void PrintTo(const LayoutCase& c, std::ostream* os) {
  *os << c.name;
}

class Layout : public ::testing::TestWithParam<LayoutCase> {};

// The full text is compared, so a case also fails if a different check fires first or if the
// reported sizes change.
TEST_P(Layout, IsCheckedInOrderWithItsText) {
  IrsdkHeader h = sound_header();
  GetParam().mutate(h);
  const auto r = validate_layout(h, 4096);
  if (std::string(GetParam().text).empty()) {
    EXPECT_TRUE(r) << r.error().to_string();
  } else {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), GetParam().text);
  }
}

// The sizes sit close to the 4096 limit. 28 variables need 112 + 28 × 144 = 4144 bytes, where 27
// would need 4000 and fit. Session info of 3697 bytes from 400 ends at 4097, one too many, and a
// 64-byte buffer at 4040 ends at 4104. The names become part of the test names, so they may hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Faults, Layout,
    ::testing::Values(
        LayoutCase{"Sound", [](IrsdkHeader&) {}, ""},
        LayoutCase{"NegativeNumVars", [](IrsdkHeader& h) { h.num_vars = -1; },
                   "invalid layout: 负 numVars"},
        LayoutCase{"NegativeVarHeaderOffset", [](IrsdkHeader& h) { h.var_header_offset = -1; },
                   "invalid layout: 负 varHeaderOffset"},
        LayoutCase{"VarHeadersPastTheEnd", [](IrsdkHeader& h) { h.num_vars = 28; },
                   "shared memory truncated: varHeader 数组 needs 4144 bytes, mapping has 4096"},
        // 64-bit: numVars × 144 never wraps.
        LayoutCase{"HugeNumVars", [](IrsdkHeader& h) { h.num_vars = 2147483647; },
                   "shared memory truncated: varHeader 数组 needs 309237645280 bytes, mapping "
                   "has 4096"},
        LayoutCase{"NegativeSessionInfoLen", [](IrsdkHeader& h) { h.session_info_len = -5; },
                   "invalid layout: 负 sessionInfoLen"},
        LayoutCase{"NegativeSessionInfoOffset", [](IrsdkHeader& h) { h.session_info_offset = -5; },
                   "invalid layout: 负 sessionInfoOffset"},
        LayoutCase{"SessionInfoPastTheEnd", [](IrsdkHeader& h) { h.session_info_len = 3697; },
                   "shared memory truncated: sessionInfo needs 4097 bytes, mapping has 4096"},
        LayoutCase{"SessionInfoSumIsUnsigned32",
                   [](IrsdkHeader& h) {
                     // The sum, 4294967294, still fits in 32 unsigned bits but would be -2 as a
                     // signed 32-bit value and slip under the limit.
                     h.session_info_offset = 2147483647;
                     h.session_info_len = 2147483647;
                   },
                   "shared memory truncated: sessionInfo needs 4294967294 bytes, mapping has "
                   "4096"},
        LayoutCase{"NegativeBufLen", [](IrsdkHeader& h) { h.buf_len = -1; },
                   "invalid layout: 负 bufLen"},
        LayoutCase{"NegativeNumBuf", [](IrsdkHeader& h) { h.num_buf = -1; },
                   "invalid layout: 负 numBuf"},
        LayoutCase{"TooManyBuffers", [](IrsdkHeader& h) { h.num_buf = 7; },
                   "invalid layout: numBuf 超过 IRSDK_MAX_BUFS"},
        LayoutCase{"NoBuffersPass", [](IrsdkHeader& h) { h.num_buf = 0; }, ""},
        LayoutCase{"NegativeBufferOffset", [](IrsdkHeader& h) { h.buffers[1].offset = -64; },
                   "invalid layout: 负帧缓冲偏移"},
        LayoutCase{"BufferPastTheEnd", [](IrsdkHeader& h) { h.buffers[1].offset = 4040; },
                   "shared memory truncated: 帧缓冲 needs 4104 bytes, mapping has 4096"},
        // Only the first numBuf entries count.
        LayoutCase{"UnusedEntriesAreIgnored", [](IrsdkHeader& h) { h.buffers[3].offset = -1; },
                   ""}),
    [](const auto& tc) { return std::string(tc.param.name); });

// Each step removes the previous obstacle: first no mapping at all, then one shorter than the
// 112-byte header, then a sound one whose event cannot be opened.
TEST(OpenIrsdk, ASmallOrMissingMappingIsAnErrorWithItsText) {
  FakeSdk sdk;
  sdk.running = false;
  const auto missing = open_irsdk({}, sdk);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, IrsdkError::Kind::Io);
#ifdef _WIN32
  // The fake reports the call that the real platform would have made, so the expected text differs
  // between the two systems.
  EXPECT_EQ(missing.error().to_string(), "Windows API OpenFileMappingW failed with error 2");
#else
  EXPECT_EQ(missing.error().to_string(), "system call shm_open failed with error 2");
#endif
  sdk.running = true;
  sdk.image.assign(64, 0);
  EXPECT_EQ(open_irsdk({}, sdk).error().to_string(),
            "shared memory truncated: irsdk_header needs 112 bytes, mapping has 64");
  // With a valid header in 4096 bytes the event error is the one fault left, and it must come back
  // unchanged.
  sdk.image.assign(4096, 0);
  encode_header(sound_header(), std::span(sdk.image).first<kHeaderSize>());
  sdk.event_error = IrsdkError::io("OpenEventW", 2);
  EXPECT_EQ(open_irsdk({}, sdk).error(), *sdk.event_error);
}

// The session info is reported as its whole 256-byte region, not the length of the short text
// placed in it. Opening counts as layout generation 0.
TEST(OpenIrsdk, ReadsTheHeaderVariablesAndSessionInfo) {
  testkit::SdkSim sim(testkit::small_plan(), "---\nWeekendInfo:\n TrackID: 239\n");
  const auto c = open_irsdk({}, sim.sdk);
  ASSERT_TRUE(c) << c.error().to_string();
  EXPECT_EQ(c->header().tick_rate, 60);
  EXPECT_EQ(c->header().num_buf, 3);
  EXPECT_EQ(c->vars().size(), 4u);
  EXPECT_EQ(c->vars()[2].name(), "Speed");
  EXPECT_EQ(c->vars()[2].unit(), "m/s");
  EXPECT_EQ(c->session_info().size(), 256u);
  EXPECT_EQ(c->session_info_marker(), 1);
  EXPECT_EQ(c->layout_generation(), 0u);
  EXPECT_EQ(c->mapping_size(), sim.sdk.image.size());
}

// Opening does not require the connected bit. The state shows up afterwards: the connection is not
// fresh, and waiting gives Disconnected even though a frame was published.
TEST(OpenIrsdk, AClearStatusBitOpensButIsNotFresh) {
  testkit::SdkSim sim;
  sim.writer->set_connected(false);
  sim.publish(1);
  auto c = open_irsdk({}, sim.sdk);
  ASSERT_TRUE(c);
  EXPECT_FALSE(is_fresh(*c));
  EXPECT_EQ(wait_for_frame(*c, 0).kind, FrameWaitKind::Disconnected);
}

} // namespace
} // namespace gridlune::irsdk
