// One-lap parts: the rewrite rule, the part header, the frames, digests and refusals.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "alloc_probe.hpp"
#include "format_ibt/ibt_file.hpp"
#include "format_ibt/lap_scan.hpp"
#include "format_ibt/part_cutter.hpp"
#include "format_ibt/values.hpp"
#include "gridlune/platform/md5.hpp"
#include "lap_file.hpp"

namespace gridlune::format_ibt {
namespace {

using test::lap_runs;
using test::LapFile;
using test::TempFile;

// Takes the bytes from the highest address down, so b[at] ends up in the low eight bits: 2C 01 00
// 00 gives 300. The sum is kept unsigned so that shifting stays defined with the top bit set.
// Nothing checks the range; at + 4 must not exceed b.size().
std::int32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = (v << 8) | b[at + static_cast<std::size_t>(i)];
  return static_cast<std::int32_t>(v);
}

// Each case computes stored minus amount and then fits the result to the channel type. For an int,
// 5 - 2.5 = 2.5 becomes 3 and -5 + 2.5 = -2.5 becomes -3, so halves go away from zero. A negative
// amount raises the value, which is how the upper limits are reached.
TEST(SubtractOffset, RewriteRule) {
  struct Case {
    const char* what;
    std::int32_t type;
    double stored;
    double amount;
    double want; // read back with read_typed_value
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"int rounds half up", testkit::kInt, 5, 2.5, 3},
      {"int rounds half away below zero", testkit::kInt, -5, -2.5, -3},
      {"int saturates high", testkit::kInt, 0, -1e12, 2147483647},
      {"int saturates low", testkit::kInt, 0, 1e12, -2147483648.0},
      {"int NaN gives 0", testkit::kInt, 7, nan, 0},
      {"bitfield like int", testkit::kBitField, 10, 0.4, 10},
      {"byte clamps below 0", testkit::kChar, 0, 4, 0},
      {"byte clamps above 255", testkit::kBool, 0, -300, 255},
      {"byte rounds half away", testkit::kChar, 10, 7.5, 3},
      {"byte NaN gives 0", testkit::kBool, 9, nan, 0},
      {"float nearest", testkit::kFloat, 100.5, 0.25, 100.25},
      {"float overflow is infinity", testkit::kFloat, 0, -1e300,
       std::numeric_limits<double>::infinity()},
      {"double exact", testkit::kDouble, 1234.5, 1233.0, 1.5},
      {"double NaN stays NaN", testkit::kDouble, 1, nan, nan},
  };
  for (const auto& c : cases) {
    // X is the only channel, so it starts at offset 0 of the frame, the offset passed to
    // subtract_offset and read_typed_value below.
    testkit::IbtBuilder b;
    b.channel("X", c.type).frames(1, [&](std::uint64_t, testkit::FrameWriter& w) {
      w.set("X", c.stored);
    });
    // Eight bytes hold the widest type in the table, a double; the memcpy below relies on that
    // room.
    std::vector<std::uint8_t> frame(8, 0);
    // Store the value as the builder would, then rewrite it.
    {
      auto bytes = b.build();
      std::memcpy(frame.data(), bytes.data() + b.data_start(),
                  static_cast<std::size_t>(b.effective_buf_len()));
    }
    // Cut down to the real frame length, so the rewrite is tried on a frame with no spare bytes
    // behind the value.
    frame.resize(static_cast<std::size_t>(b.effective_buf_len()));
    subtract_offset(frame, 0, c.type, c.amount);
    const double got = read_typed_value(frame, 0, c.type);
    // NaN never compares equal, not even to itself, so it needs its own check.
    if (std::isnan(c.want)) {
      EXPECT_TRUE(std::isnan(got)) << c.what;
    } else {
      EXPECT_EQ(got, c.want) << c.what;
    }
  }
}

// Four refused calls share one buffer, which must stay as it was. A four-byte int at offset 6
// would end at 10 in an 8-byte frame.
TEST(SubtractOffset, WritesNothingOutsideTheFrameOrForUnknownTypes) {
  std::vector<std::uint8_t> frame(8, 0xAB);
  const auto before = frame;
  subtract_offset(frame, 6, testkit::kInt, 1);    // reaches past the end
  subtract_offset(frame, -1, testkit::kChar, 1);  // negative offset
  subtract_offset(frame, 0, 7, 1);                // unknown type
  subtract_offset(frame, 1, testkit::kDouble, 1); // 1 + 8 > 8
  EXPECT_EQ(frame, before);
}

// Both variants hold 660 frames (300 + 300 + 60), so the range 300 to 600 is valid with or without
// a Lap channel. Session time starts at 250.0 rather than 0, which makes the subtraction in a cut
// part visible.
LapFile sample(bool with_lap = true) {
  LapFile lf;
  if (with_lap) {
    lf.laps(lap_runs({{0, 300}, {1, 300}, {2, 60}}));
  } else {
    lf.frames = 660;
  }
  lf.session_time(250.0);
  lf.add("Speed", testkit::kFloat,
         [](std::uint64_t f) { return 20.0 + static_cast<double>(f % 11); });
  return lf;
}

// The range is half open: frame_end is one past the last frame. With a count near the 64-bit limit
// the sum wraps, which the refusal cases use. No digest is set, so these parts suit extract_part,
// not extract_part_verified.
records::LapPart part_of(std::int32_t lap, std::uint64_t start, std::uint64_t count) {
  records::LapPart p;
  p.source_lap = lap;
  p.frame_start = start;
  p.frame_end = start + count;
  p.frame_count = count;
  return p;
}

TEST(ExtractPart, HeaderFieldsAndLayout) {
  struct Case {
    const char* what;
    bool with_lap;
    bool with_info;
    std::int32_t want_lap_count;
  };
  for (const Case c :
       {Case{"lap and session info", true, true, 1}, Case{"no Lap channel", false, true, 0},
        Case{"no session info", true, false, 1}}) {
    LapFile lf = sample(c.with_lap);
    // Has to happen before lf.builder(), which takes its content from lf.
    if (!c.with_info)
      lf.session_info.reset();
    const auto builder = lf.builder();
    const auto src = builder.build();
    TempFile f(src);
    const auto part = part_of(c.with_lap ? 1 : -1, 300, 300);
    auto cut = extract_part(f.path(), part);
    ASSERT_TRUE(cut) << cut.error();
    // Where the cut's variable headers end: 144 bytes for each entry of lf.channels plus 144 more.
    // Session info starts here, or the frames when there is none.
    const std::uint64_t var_end = builder.var_headers_offset() + 144 * lf.channels.size() + 144;
    const std::uint64_t info_len = c.with_info ? lf.session_info->size() : 0;
    const auto buf = static_cast<std::uint64_t>(builder.effective_buf_len());
    ASSERT_EQ(cut->size(), var_end + info_len + 300 * buf) << c.what;
    // Without session info both its length at 16 and its offset at 20 must be 0, not an offset to
    // an empty block.
    EXPECT_EQ(le32(*cut, 16), static_cast<std::int32_t>(info_len)) << c.what;
    EXPECT_EQ(le32(*cut, 20), c.with_info ? static_cast<std::int32_t>(var_end) : 0) << c.what;
    EXPECT_EQ(le32(*cut, 136), c.want_lap_count) << c.what;
    EXPECT_EQ(le32(*cut, 140), 300) << c.what;
    for (std::size_t i = 0; i < var_end; ++i) {
      // Bytes 16 to 23 and 136 to 143 are the four rewritten 32-bit fields checked above.
      // Everything else before var_end must be copied unchanged from the source.
      if ((i >= 16 && i < 24) || (i >= 136 && i < 144))
        continue;
      ASSERT_EQ((*cut)[i], src[i]) << c.what << " header byte " << i;
    }
    if (c.with_info) {
      EXPECT_EQ(0, std::memcmp(cut->data() + var_end, src.data() + builder.session_info_offset(),
                               info_len))
          << c.what;
    }
    // Frames follow the session info (or the variable headers) directly.
    auto back = parse_ibt_bytes(*cut);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->data_start, var_end + info_len) << c.what;
    // The part's first session time is subtracted from all its frames, so frame 0 reads exactly 0.
    // Frame 90 reads 1.5, which is 90 steps of 1/60 s, compared with a tolerance because 1/60 has
    // no exact double.
    EXPECT_EQ(*value_at(*back, 0, "SessionTime"), 0.0) << c.what;
    EXPECT_DOUBLE_EQ(*value_at(*back, 90, "SessionTime"), 1.5) << c.what;
    if (c.with_lap) {
      // Frames 300 to 599 all carry lap 1 in the source, and subtracting 1 leaves 0.
      for (std::uint64_t i = 0; i < back->frame_count; ++i)
        ASSERT_EQ(*value_at(*back, i, "Lap"), 0.0);
    }
    // Cutting twice gives the same bytes.
    EXPECT_EQ(extract_part(f.path(), part).value_or(std::vector<std::uint8_t>{}), *cut) << c.what;
  }
}

// The digests come from a scan of the intact file, then the file is overwritten under the same
// path. A part fails only if the changed frame lies in its own range: 350 falls within 300 to 600,
// the part at index 1.
TEST(ExtractPart, ChangedFrameFailsOnlyItsPart) {
  LapFile lf = sample();
  const auto builder = lf.builder();
  auto src = builder.build();
  TempFile f(src);
  auto split = scan_laps(f.path());
  ASSERT_TRUE(split) << split.error();
  ASSERT_EQ(split->parts.size(), 3u);
  // Change the Speed byte of frame 350 (in the second part).
  const std::size_t at = builder.data_start() +
                         350 * static_cast<std::size_t>(builder.effective_buf_len()) +
                         static_cast<std::size_t>(builder.channel_offset(2));
  // XOR with a non-zero value changes the byte whatever it held, and the file keeps its length and
  // lap runs.
  src[at] ^= 0x5A;
  f.write(src);
  for (std::size_t k = 0; k < split->parts.size(); ++k) {
    auto r = extract_part_verified(f.path(), split->parts[k]);
    if (k == 1) {
      ASSERT_FALSE(r);
      // The unverified cut still succeeds and returns the bytes that failed, so their MD5 supplies
      // the actual half of the expected message.
      auto bytes = extract_part(f.path(), split->parts[k]);
      ASSERT_TRUE(bytes);
      EXPECT_EQ(r.error(), "MD5 校验失败: (期望 " + split->parts[k].md5 + ", 实际 " +
                               platform::md5_hex(*bytes) + ")");
    } else {
      EXPECT_TRUE(r) << r.error();
    }
  }
}

TEST(ExtractPart, Refusals) {
  const auto src = sample().build();
  TempFile f(src);
  struct Case {
    const char* what;
    records::LapPart part;
  };
  // This is 2^63 - 1. A quarter of it, about 2^61, wraps when multiplied by a frame length above
  // 8. In the overflowing count case, 10 plus the 64-bit maximum wraps to 9, which a plain start +
  // count check would accept.
  const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max() / 2;
  const Case cases[] = {
      {"no frames", part_of(0, 0, 0)},
      {"beyond the end", part_of(0, 600, 100)},
      {"start far beyond the end", part_of(0, huge, 10)},
      {"count overflowing", part_of(0, 10, std::numeric_limits<std::uint64_t>::max())},
      {"offset overflowing", part_of(0, huge / 4, 1u << 20)},
  };
  for (const auto& c : cases) {
    // Created before the call so that it sees the allocations made in it. The limit of 8 MiB means
    // a bad count has to be refused before a buffer is sized from it.
    testkit::AllocProbe probe;
    auto r = extract_part(f.path(), c.part);
    EXPECT_FALSE(r) << c.what;
    EXPECT_LT(probe.largest(), std::size_t{8} << 20) << c.what;
  }
  // A prefix too short to hold the patched fields: no variable headers and no session info.
  testkit::IbtBuilder b;
  b.channel("Speed", testkit::kFloat).frames(10);
  b.override_i32(24, 0).override_i32(28, 0).override_i32(16, 0).override_i32(20, 0);
  TempFile tiny(b.build());
  // The frame range itself is valid, so the refusal comes from the short prefix. The last patched
  // field starts at 140 and ends at 144, the number the message must name.
  auto r = extract_part(tiny.path(), part_of(-1, 0, 1));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("144"), std::string::npos) << r.error();
}

} // namespace
} // namespace gridlune::format_ibt
