// The streaming header reader: frame start and count rules, its failure table, hostile sizes,
// single-value reads, truncations and the recorded files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "alloc_probe.hpp"
#include "format_ibt/ibt_file.hpp"
#include "format_ibt/stream_reader.hpp"
#include "gridlune/platform/file.hpp"
#include "gridlune/testkit/ibt_builder.hpp"
#include "telemetry_layout/header.hpp"

namespace gridlune::format_ibt {
namespace {

using testkit::IbtBuilder;
using testkit::SessionInfoPlacement;

// Where the fields a test tampers with sit.
using namespace telemetry_layout;

// Frame f holds Speed = 2f, Lap = f / 3 in whole numbers and Time = f / 60, so a value read back
// tells which frame it came from: frame 7 gives Speed 14 and frame 9 gives Lap 3. CarIdxLap is
// declared but not filled. Tests below rely on these formulas and on the order of the four
// channels.
IbtBuilder small_builder(std::uint64_t frames = 10) {
  IbtBuilder b;
  b.channel("Speed", testkit::kFloat, 1, "m/s")
      .channel("Lap", testkit::kInt)
      .channel("CarIdxLap", testkit::kInt, 64)
      .channel("Time", testkit::kDouble)
      .session_info(testkit::session_info_yaml({}))
      .frames(frames, [](std::uint64_t f, testkit::FrameWriter& w) {
        w.set("Speed", static_cast<double>(f) * 2)
            .set("Lap", static_cast<double>(f / 3))
            .set("Time", static_cast<double>(f) / 60.0);
      });
  return b;
}

// The byte source is a temporary that lasts until the call returns, so tests that go on to read
// values build a source of their own.
std::expected<IbtStreamHeader, std::string> read_header(const std::vector<std::uint8_t>& bytes) {
  return read_ibt_header_streaming(MemoryByteSource(bytes));
}

TEST(StreamHeaderTest, ReadsTheUsualLayout) {
  IbtBuilder b = small_builder(10);
  const auto bytes = b.build();
  auto h = read_header(bytes);
  ASSERT_TRUE(h) << h.error();
  EXPECT_EQ(h->tickRate, 60);
  // The variable table starts at byte 144 and takes 144 bytes per channel, arrays included, so
  // four channels end it at 144 + 576 = 720.
  EXPECT_EQ(h->varHeadersEnd, 144u + 4 * 144);
  EXPECT_EQ(h->sessionInfoOffset, b.session_info_offset());
  EXPECT_EQ(h->dataStart, b.data_start());
  EXPECT_EQ(h->frameCount, 10u);
  EXPECT_EQ(h->bufLen, b.effective_buf_len());
  ASSERT_EQ(h->channels.size(), 3u); // the 64-element array is not a scalar
  // Channel offsets count from the start of a frame, and Lap follows the 4-byte Speed. Type code 5
  // on the next line is the double.
  EXPECT_EQ(h->channels.at("Lap").offset, 4);
  EXPECT_EQ(h->channels.at("Time").type, 5);
  // The same through a file handle.
  const auto path = std::filesystem::temp_directory_path() / "gridlune_stream_header.ibt";
  ASSERT_TRUE(b.write_to(path));
  auto file = platform::ReadFile::open(path);
  ASSERT_TRUE(file);
  auto hf = read_ibt_header_streaming(*file);
  ASSERT_TRUE(hf) << hf.error();
  EXPECT_EQ(hf->dataStart, h->dataStart);
  // Frame 7 was written as 7 * 2 = 14. The header locates the frame, while the caller supplies the
  // channel's offset and its type code, here 4 for float.
  EXPECT_EQ(value_at_frame(*file, *hf, 7, hf->channels.at("Speed").offset, 4), 14.0);
  EXPECT_EQ(value_at_last_frame(*file, *hf, hf->channels.at("Lap").offset, 2), 3.0);
  std::filesystem::remove(path);
}

TEST(StreamHeaderTest, FrameStartAndCountRules) {
  { // Uncounted, text right after the table: frames run to the end; a partial one is dropped.
    // With a record count of 0 the reader has to work out the count from the space available.
    // Cutting 3 bytes leaves the tenth frame incomplete, so nine remain.
    IbtBuilder b = small_builder(10);
    b.record_count(0);
    auto bytes = b.build();
    bytes.resize(bytes.size() - 3);
    auto h = read_header(bytes);
    ASSERT_TRUE(h) << h.error();
    EXPECT_EQ(h->dataStart, b.data_start());
    EXPECT_EQ(h->frameCount, 9u);
  }
  { // Text after the frames, more than 1 MiB past the table: frames end where it starts.
    IbtBuilder b;
    // The scalars take 4, 8 and 4 bytes, so 70000 frames of 16 bytes fill 1,120,000 bytes, above
    // the 1,048,576 of 1 MiB. At 65,536 frames or fewer the text would no longer lie beyond that
    // distance and this case would lose its point.
    b.channel("Speed", testkit::kFloat).channel("Time", testkit::kDouble).channel("Lap", 2);
    b.session_info(testkit::session_info_yaml({}))
        .placement(SessionInfoPlacement::AfterFrames)
        .record_count(0)
        .frames(70000);
    auto h = read_header(b.build());
    ASSERT_TRUE(h) << h.error();
    EXPECT_EQ(h->dataStart, h->varHeadersEnd);
    EXPECT_EQ(h->frameCount, 70000u);
  }
  { // No session info at all.
    IbtBuilder b = small_builder(5);
    // Only the offset is zeroed, while the builder was still given a session text. A zero offset
    // alone must make the reader report length 0 and start the frames at the end of the table.
    b.override_i32(kSessionInfoOffsetAt, 0);
    auto h = read_header(b.build());
    ASSERT_TRUE(h) << h.error();
    EXPECT_EQ(h->sessionInfoOffset, 0u);
    EXPECT_EQ(h->sessionInfoLen, 0u);
    EXPECT_EQ(h->dataStart, h->varHeadersEnd);
  }
  { // Of two scalars with one name the later wins.
    IbtBuilder b;
    // The float sits at offset 0 and the double at offset 4, so offset 4 with type 5 below can
    // only be the second entry.
    b.channel("Speed", testkit::kFloat).channel("Speed", testkit::kDouble).frames(2);
    auto h = read_header(b.build());
    ASSERT_TRUE(h) << h.error();
    EXPECT_EQ(h->channels.at("Speed").offset, 4);
    EXPECT_EQ(h->channels.at("Speed").type, 5);
  }
}

TEST(StreamHeaderTest, FailureTable) {
  struct Case {
    const char* what;
    // Pairs of a header position and the value written there; fields not listed keep what the
    // builder wrote.
    std::vector<std::pair<std::uint64_t, std::int32_t>> fields;
    std::string want; // exact text, or a prefix ending in '*'
  };
  // This untampered file supplies the length and data start quoted in the expected texts. The loop
  // must therefore build its files from the same small_builder(10), or the numbers in the messages
  // stop matching.
  IbtBuilder base = small_builder(10);
  const auto good = base.build();
  const std::string len = std::to_string(good.size());
  const std::string start = std::to_string(base.data_start());
  // The wrapping rows pick values that look harmless in 32 bits. 29826162 * 144 + 144 is
  // 4,294,967,472, which wraps to 176, inside the file; 0x7FFFFF00 + 576 is 2,147,483,968, which
  // wraps to a negative number. Only 64-bit sums reject them with the true figure in the message.
  // INT32_MAX squared still fits in 64 bits, so that product can be quoted exactly.
  const std::vector<Case> cases = {
      {"frame size 0", {{kBufLenAt, 0}}, "ibt 无帧数据"},
      {"frame size 0, uncounted", {{kBufLenAt, 0}, {kRecordCountAt, 0}}, "ibt 无帧数据"},
      {"negative frame size", {{kBufLenAt, -8}}, "ibt 无帧数据"},
      {"negative frame size, uncounted", {{kBufLenAt, -8}, {kRecordCountAt, 0}}, "ibt 无帧数据"},
      {"no frame fits", {{kRecordCountAt, 0}, {kBufLenAt, 1000000}}, "ibt 无帧数据"},
      {"count beyond the records",
       {{kRecordCountAt, 11}},
       "帧缓冲区越界: start=" + start +
           " + total=" + std::to_string(11 * base.effective_buf_len()) + " > filelen=" + len},
      {"huge count and frame size",
       {{kRecordCountAt, INT32_MAX}, {kBufLenAt, INT32_MAX}},
       "帧缓冲区越界: start=" + start +
           " + total=" + std::to_string(std::int64_t{INT32_MAX} * INT32_MAX) + " > filelen=" + len},
      {"table beyond the file",
       {{kNumVarsAt, 1000}},
       "变量头越界: " + std::to_string(144 + 1000 * 144) + " > " + len},
      {"numVars whose 32-bit end wraps",
       {{kNumVarsAt, 29826162}},
       "变量头越界: " + std::to_string(144 + 29826162LL * 144) + " > " + len},
      {"offset whose 32-bit end wraps",
       {{kVarHeaderOffsetAt, 0x7FFFFF00}},
       "变量头越界: " + std::to_string(0x7FFFFF00LL + 4 * 144) + " > " + len},
      {"negative numVars", {{kNumVarsAt, -1}}, "ibt 头部无效: numVars=-1 < 0"},
      {"negative table offset",
       {{kVarHeaderOffsetAt, -144}},
       "ibt 头部无效: varHeaderOffset=-144 < 0"},
      {"session info past the end", {{kSessionInfoLenAt, INT32_MAX}}, "ibt 头部无效: *"},
      {"session info starts past the end",
       {{kSessionInfoOffsetAt, INT32_MAX - 1}},
       "ibt 头部无效: *"},
  };
  for (const auto& c : cases) {
    IbtBuilder b = small_builder(10);
    for (const auto& [at, v] : c.fields)
      b.override_i32(at, v);
    const auto bytes = b.build();
    // The largest allocation may not exceed the file itself, so a reader that reserves room from a
    // tampered count or length before checking it against the file fails here, even if it later
    // returns the right error.
    testkit::AllocProbe probe;
    auto h = read_header(bytes);
    EXPECT_LE(probe.largest(), bytes.size()) << c.what;
    ASSERT_FALSE(h) << c.what;
    // A trailing '*' is dropped and the rest must open the message; without it the whole text must
    // match.
    if (c.want.ends_with('*')) {
      EXPECT_THAT(h.error(), ::testing::StartsWith(c.want.substr(0, c.want.size() - 1))) << c.what;
    } else {
      EXPECT_EQ(h.error(), c.want) << c.what;
    }
  }
}

TEST(StreamHeaderTest, ShortAndUnreadableFiles) {
  EXPECT_EQ(read_header(std::vector<std::uint8_t>(100)).error(), "ibt 文件太小");
  EXPECT_EQ(read_header(std::vector<std::uint8_t>(143)).error(), "ibt 文件太小");
  EXPECT_EQ(read_header({}).error(), "ibt 文件太小");
  // 144 bytes pass the size check, but their zeroed fields give a frame size of 0, so the failure
  // moves on to the missing frames.
  EXPECT_EQ(read_header(std::vector<std::uint8_t>(144)).error(), "ibt 无帧数据");
  // A source whose reads fail passes the failure text on.
  class Failing final : public ByteSource {
  public:
    // The claimed size has to be at least 144, or the reader would stop with its "too small" text
    // before it reaches the failing read.
    std::expected<std::uint64_t, std::string> size() const override { return 1000; }
    std::expected<void, std::string> read_exact_at(std::uint64_t,
                                                   std::span<std::uint8_t>) const override {
      return std::unexpected(std::string("Input/output error (os error 5)"));
    }
  };
  EXPECT_EQ(read_ibt_header_streaming(Failing{}).error(), "Input/output error (os error 5)");
}

TEST(StreamValueTest, ReadTypedValue) {
  // The 16 bytes hold 200 at byte 0, a float at 4 to 7 and a double at 8 to 15. The values are
  // exact in binary, so the comparisons below need no tolerance.
  std::vector<std::uint8_t> frame(16, 0);
  frame[0] = 200;
  const float fl = 1.5f;
  std::memcpy(frame.data() + 4, &fl, 4);
  const double db = -2.25;
  std::memcpy(frame.data() + 8, &db, 8);
  const std::int32_t neg = INT32_MIN;
  struct Case {
    std::int64_t offset;
    std::int32_t type;
    double want;
  };
  // A read needs offset + width <= 16: an int at 13 and a double at 9 both end at 17 and give 0.
  // INT64_MAX plus even one byte overflows, so the bounds check must not form that sum in signed
  // 64 bits. Types 0 and 1 read the byte as unsigned, hence 200 and not -56.
  const Case cases[] = {
      {0, 0, 200},   {0, 1, 200},       {4, 4, 1.5},
      {8, 5, -2.25}, {15, 0, 192}, // the last byte of the frame (top byte of -2.25)
      {13, 2, 0},                  // reaches past the frame
      {9, 5, 0},                   // reaches past the frame
      {-1, 0, 0},                  // negative offset
      {0, 7, 0},                   // unknown type
      {0, -1, 0},    {INT64_MAX, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_typed_value(frame, c.offset, c.type), c.want) << c.offset << "/" << c.type;
  }
  // This overwrites the 200 at byte 0, so it has to follow the loop. Type 3 reads the four bytes
  // as a signed number, which turns a lone bit 31 into -2147483648.
  std::memcpy(frame.data(), &neg, 4);
  EXPECT_EQ(read_typed_value(frame, 0, 3), -2147483648.0);
  // Conversion cuts toward zero, clamps at the 32-bit limits and turns NaN into 0. It does not
  // round, unlike frame_value_as_i32 for frame sets.
  EXPECT_EQ(stream_value_to_i32(3.9), 3);
  EXPECT_EQ(stream_value_to_i32(-3.9), -3);
  EXPECT_EQ(stream_value_to_i32(1e12), INT32_MAX);
  EXPECT_EQ(stream_value_to_i32(std::numeric_limits<double>::quiet_NaN()), 0);
}

TEST(StreamValueTest, FrameReads) {
  IbtBuilder b = small_builder(10);
  auto bytes = b.build();
  auto h = read_header(bytes);
  ASSERT_TRUE(h);
  const std::int64_t speed = h->channels.at("Speed").offset;
  {
    MemoryByteSource src(bytes);
    EXPECT_EQ(value_at_frame(src, *h, 0, speed, 4), 0.0);
    EXPECT_EQ(value_at_frame(src, *h, 9, speed, 4), 18.0);
    // Ten frames are numbered 0 to 9, so index 10 is the first one out of range. It gives no
    // value, which keeps it distinct from the 0.0 of an unknown type.
    EXPECT_EQ(value_at_frame(src, *h, 10, speed, 4), std::nullopt);
    EXPECT_EQ(value_at_frame(src, *h, 3, speed, 9), 0.0); // unknown type reads as 0
    EXPECT_EQ(value_at_last_frame(src, *h, speed, 4), 18.0);
  }
  // The file shrank after the header was read: reads fail quietly or with their text.
  bytes.resize(bytes.size() - 5);
  MemoryByteSource src(bytes);
  // Speed's own four bytes open frame 9 and are still present; just the tail of the frame is gone.
  // The result is empty all the same, because the frame has to be readable as a whole.
  EXPECT_EQ(value_at_frame(src, *h, 9, speed, 4), std::nullopt);
  EXPECT_FALSE(value_at_last_frame(src, *h, speed, 4));
  IbtStreamHeader empty;
  // A default header describes no frames, and asking for its last value succeeds with 0.0 instead
  // of returning an error.
  EXPECT_EQ(value_at_last_frame(src, empty, 0, 4), 0.0);
}

// Cuts the file at each length from 0 to full size, once with a stored record count and once
// without. A counted file needs all 12 frames present, while an uncounted one is readable from its
// first whole frame on, so both outcomes are legal for short prefixes.
TEST(StreamHeaderTest, EveryTruncationIsHandled) {
  for (const bool counted : {true, false}) {
    IbtBuilder b = small_builder(12);
    if (!counted)
      b.record_count(0);
    const auto bytes = b.build();
    for (std::size_t n = 0; n <= bytes.size(); ++n) {
      const std::vector<std::uint8_t> prefix(bytes.begin(), bytes.begin() + n);
      testkit::AllocProbe probe;
      auto h = read_header(prefix);
      // The limit follows the full file, not the prefix, plus 4096 bytes of slack, so that tiny
      // prefixes leave room for small fixed buffers.
      ASSERT_LE(probe.largest(), bytes.size() + 4096) << n;
      if (h) {
        ASSERT_GE(h->frameCount, 1u);
        // Whatever count is reported, the frames must end within the n bytes really present;
        // otherwise the last-frame read below would run past the source.
        ASSERT_LE(h->dataStart + h->frameCount * static_cast<std::uint64_t>(h->bufLen), n);
        ASSERT_TRUE(value_at_last_frame(MemoryByteSource(prefix), *h, 0, 4)) << n;
      } else {
        // A failed prefix must give one of these five texts, so a new failure message in the
        // reader has to be added here too.
        ASSERT_THAT(h.error(), ::testing::AnyOf(::testing::StartsWith("ibt 文件太小"),
                                                ::testing::StartsWith("变量头越界"),
                                                ::testing::StartsWith("ibt 头部无效"),
                                                ::testing::StartsWith("ibt 无帧数据"),
                                                ::testing::StartsWith("帧缓冲区越界")))
            << n;
      }
      // Success is demanded at full length alone, which keeps the loop from passing with a reader
      // that rejects everything.
      if (n == bytes.size()) {
        ASSERT_TRUE(h) << h.error();
        ASSERT_EQ(h->frameCount, 12u);
      }
    }
  }
}

std::filesystem::path testdata(const char* name) {
  return std::filesystem::path(GRIDLUNE_TESTDATA_DIR) / name;
}

TEST(StreamHeaderRealTest, RecordedFiles) {
  struct Case {
    const char* name;
    std::string want_error; // empty: success; else prefix
    std::uint64_t frames;
  };
  const Case cases[] = {
      {"amg_redbullring.ibt", "", 3371},
      {"teamjorge_valid_test_file.ibt", "", 390},
      {"teamjorge_live_test_file.ibt", "帧缓冲区越界", 0},
      {"teamjorge_invalid_test_file.ibt", "ibt 无帧数据", 0},
  };
  for (const auto& c : cases) {
    auto file = platform::ReadFile::open(testdata(c.name));
    ASSERT_TRUE(file) << c.name;
    testkit::AllocProbe probe;
    auto h = read_ibt_header_streaming(*file);
    // Header reading must stay within 1 MiB per allocation, whatever the recording's size. The
    // check comes before parse_ibt_file below, whose own allocations are no part of this limit.
    EXPECT_LE(probe.largest(), 1u << 20) << c.name;
    if (c.want_error.empty()) {
      ASSERT_TRUE(h) << c.name << ": " << h.error();
      EXPECT_EQ(h->frameCount, c.frames);
      EXPECT_EQ(h->tickRate, 60);
      // The streaming and whole-file readers agree on where the frames are.
      auto whole = parse_ibt_file(testdata(c.name));
      ASSERT_TRUE(whole);
      EXPECT_EQ(h->dataStart, whole->data_start);
      const auto lap = h->channels.at("Lap");
      // The two value readers must agree: the last frame is index count - 1, for example 3370 of
      // 3371.
      EXPECT_EQ(value_at_last_frame(*file, *h, lap.offset, lap.type),
                *value_at_frame(*file, *h, c.frames - 1, lap.offset, lap.type));
    } else {
      ASSERT_FALSE(h) << c.name;
      EXPECT_THAT(h.error(), ::testing::StartsWith(c.want_error)) << c.name;
    }
  }
}

TEST(StreamHeaderRealTest, SampledTruncations) {
  auto bytes = platform::read_whole_file(testdata("amg_redbullring.ibt"));
  ASSERT_TRUE(bytes);
  for (std::size_t k = 0; k <= 200; ++k) {
    // 201 lengths in even steps, from empty at k = 0 to the whole file at k = 200. Multiplying
    // before dividing makes the final step land exactly on the full size.
    const std::size_t n = bytes->size() * k / 200;
    testkit::AllocProbe probe;
    auto h = read_ibt_header_streaming(MemoryByteSource(std::span(bytes->data(), n)));
    ASSERT_LE(probe.largest(), 1u << 20) << n;
    if (n == bytes->size()) {
      ASSERT_TRUE(h);
    }
    if (h) {
      ASSERT_LE(h->dataStart + h->frameCount * static_cast<std::uint64_t>(h->bufLen), n);
    }
  }
}

} // namespace
} // namespace gridlune::format_ibt
