// The whole-file parser: layout, frame start and count, failure table, hostile headers,
// truncations and the recorded files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "alloc_probe.hpp"
#include "format_ibt/ibt_file.hpp"
#include "format_ibt/values.hpp"
#include "gridlune/platform/file.hpp"
#include "gridlune/testkit/ibt_builder.hpp"
#include "telemetry_layout/header.hpp"

namespace gridlune::format_ibt {
namespace {

using testkit::IbtBuilder;
using testkit::SessionInfoPlacement;

// Where the fields a test tampers with sit.
using namespace telemetry_layout;

// Speed (float), Lap (int), Gear (char): 9-byte records whose values encode the frame index.
IbtBuilder small_builder(std::uint64_t frames = 10) {
  // Speed sits at offset 0, Lap at 4 and Gear at 8, with no padding, which gives 4 + 4 + 1 = 9
  // bytes. Later tests rely on this size in their arithmetic.
  IbtBuilder b;
  b.channel("Speed", testkit::kFloat, 1, "m/s")
      .channel("Lap", testkit::kInt)
      .channel("Gear", testkit::kChar)
      .session_info(testkit::session_info_yaml({}))
      .frames(frames, [](std::uint64_t f, testkit::FrameWriter& w) {
        // Frame 9 gets Speed 13.5, Lap 2 (integer division) and Gear 2. Multiples of 1.5 this
        // small are exact in a float, so tests can compare them with EXPECT_EQ.
        w.set("Speed", static_cast<double>(f) * 1.5)
            .set("Lap", static_cast<double>(f / 4))
            .set("Gear", static_cast<double>(f % 7));
      });
  return b;
}

// A failed read is recorded as a test failure and returned as an empty vector. ASSERT macros
// cannot be used in a function that returns a value, so a caller that needs the contents checks
// for empty itself.
std::vector<std::uint8_t> file_bytes(const std::filesystem::path& p) {
  auto bytes = platform::read_whole_file(p);
  EXPECT_TRUE(bytes.has_value()) << p;
  return bytes.value_or(std::vector<std::uint8_t>{});
}

// Invariants of every successful parse.
void expect_consistent(const IbtFile& f, std::size_t len) {
  // bufLen is signed. The non-positive case is split off first because casting a negative size to
  // an unsigned type would make the product below meaningless.
  if (f.bufLen <= 0) {
    EXPECT_EQ(f.frame_count, 0u);
    EXPECT_TRUE(f.frame_data.empty());
  } else {
    EXPECT_EQ(f.frame_data.size(), f.frame_count * static_cast<std::uint64_t>(f.bufLen));
  }
  EXPECT_LE(f.frame_data.size(), len);
  // The index can be smaller than the table, since headers that share a name share one entry.
  EXPECT_EQ(f.var_index.size() <= f.vars.size(), true);
}

TEST(IbtFileTest, ReadsHeaderVariablesSessionAndFrames) {
  IbtBuilder b = small_builder(10);
  b.lap_count(3);
  const auto bytes = b.build();
  auto f = parse_ibt_bytes(bytes);
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ(f->ver, 2);
  EXPECT_EQ(f->tickRate, 60);
  EXPECT_EQ(f->numVars, 3);
  EXPECT_EQ(f->bufLen, 9);
  EXPECT_EQ(f->sessionLapCount, 3);
  // No count was set explicitly, so the builder declares the number of frames it wrote.
  EXPECT_EQ(f->sessionRecordCount, 10);
  ASSERT_EQ(f->vars.size(), 3u);
  EXPECT_EQ(f->vars[0].name, "Speed");
  EXPECT_EQ(f->vars[0].unit, "m/s");
  // Lap follows the four bytes of the Speed float.
  EXPECT_EQ(f->vars[1].offset, 4);
  EXPECT_EQ(f->vars[2].type, 0);
  EXPECT_EQ(f->var_index.at("Gear"), 2u);
  EXPECT_EQ(f->session.TrackName, "spielberg gp");
  EXPECT_EQ(f->frame_count, 10u);
  EXPECT_EQ(f->data_start, b.data_start());
  // Reads the last frame, where an error in the start or the record size shows most: 9 * 1.5 =
  // 13.5 and 9 / 4 = 2.
  EXPECT_EQ(value_at(*f, 9, "Speed"), 13.5);
  EXPECT_EQ(value_at(*f, 9, "Lap"), 2.0);
  expect_consistent(*f, bytes.size());
}

TEST(IbtFileTest, FileAndBytesGiveTheSameResult) {
  const auto dir = std::filesystem::temp_directory_path();
  const auto path = dir / "gridlune_ibt_file_test_same.ibt";
  IbtBuilder b = small_builder(25);
  ASSERT_TRUE(b.write_to(path));
  const auto bytes = b.build();
  // Confirms that both routes start from identical bytes, so that a later difference can only come
  // from parsing.
  EXPECT_EQ(file_bytes(path), bytes);
  auto from_file = parse_ibt_file(path);
  auto from_bytes = parse_ibt_bytes(bytes);
  // Removed before the assertions that can end the test, so a failed parse leaves no file behind.
  std::filesystem::remove(path);
  ASSERT_TRUE(from_file) << from_file.error();
  ASSERT_TRUE(from_bytes) << from_bytes.error();
  EXPECT_EQ(from_file->frame_data, from_bytes->frame_data);
  EXPECT_EQ(from_file->frame_count, from_bytes->frame_count);
  EXPECT_EQ(from_file->vars.size(), from_bytes->vars.size());
  EXPECT_EQ(from_file->session.drivers.size(), from_bytes->session.drivers.size());
  EXPECT_EQ(from_file->session.setup_entries.size(), from_bytes->session.setup_entries.size());
}

TEST(IbtFileTest, FileReadFailuresCarryTheSystemText) {
  const auto missing_path = std::filesystem::temp_directory_path() / "gridlune_no_such_file.ibt";
  auto missing = parse_ibt_file(missing_path);
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error(), ::testing::EndsWith(" (os error 2)")); // not found, both systems
  // Opening or reading a directory as a file fails with a code that depends on the system, so only
  // the form of the suffix is checked here.
  auto dir = parse_ibt_file(std::filesystem::temp_directory_path());
  ASSERT_FALSE(dir);
  EXPECT_THAT(dir.error(),
              ::testing::AllOf(::testing::HasSubstr(" (os error "), ::testing::EndsWith(")")));
}

TEST(IbtFileTest, TooSmallAndMinimalFiles) {
  // The main header takes 112 bytes; 111 is the longest input that must be refused as too small.
  std::vector<std::uint8_t> bytes(111, 0);
  auto small = parse_ibt_bytes(bytes);
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error(), "ibt 文件太小: 111 bytes < 112 最小");
  auto empty = parse_ibt_bytes({});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "ibt 文件太小: 0 bytes < 112 最小");

  bytes.resize(112);
  // The field is a little-endian 32-bit integer, so setting its lowest byte is enough.
  bytes[8] = 60; // tickRate
  auto minimal = parse_ibt_bytes(bytes);
  ASSERT_TRUE(minimal) << minimal.error();
  EXPECT_EQ(minimal->tickRate, 60);
  // The session fields belong to the sub-header that follows the first 112 bytes. With nothing
  // there they stay zero, and the parse still succeeds.
  EXPECT_EQ(minimal->sessionStartDate, 0);
  EXPECT_EQ(minimal->sessionRecordCount, 0);
  EXPECT_EQ(minimal->frame_count, 0u);
  EXPECT_TRUE(minimal->vars.empty());
}

// A name field is 32 bytes wide. A 31-character name leaves room for a terminator, but a
// 32-character one fills the field, so the decoder must stop at the width instead of looking for a
// zero byte.
TEST(IbtFileTest, FixedWidthTextsDecodeWhole) {
  const std::string name31(31, 'A');
  const std::string name32(32, 'B');
  IbtBuilder b;
  b.channel(name31, testkit::kFloat).channel(name32, testkit::kFloat).channel("Caf\xC3\xA9", 2);
  auto f = parse_ibt_bytes(b.frames(1).build());
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ(f->vars[0].name, name31);
  EXPECT_EQ(f->vars[1].name, name32);
  // Text is stored one byte per character and handed out as UTF-8, so this name is a byte longer
  // in memory than in the file.
  EXPECT_EQ(f->vars[2].name, "Caf\xC3\xA9"); // byte 0xE9 in the file
}

TEST(IbtFileTest, LaterOfTwoSameNamedHeadersWins) {
  IbtBuilder b;
  b.channel("Speed", testkit::kFloat).channel("Speed", testkit::kInt);
  auto f = parse_ibt_bytes(b.frames(2).build());
  ASSERT_TRUE(f);
  // Index 1 is the integer header. Lookups by name therefore read the second channel, not the
  // float before it.
  EXPECT_EQ(f->var_index.at("Speed"), 1u);
}

TEST(IbtFileTest, VariableTableOutsideTheFileGivesNoVariables) {
  struct Case {
    const char* what;
    std::uint64_t at;
    std::int32_t value;
  };
  // In 32-bit arithmetic 29826162 * 144 = 4294967328 wraps to 32, a table that would seem to fit.
  // An offset of 0x7FFFFFF0 is 15 below the maximum, so adding the 432 bytes of three headers
  // would overflow as well. Both sums need 64 bits.
  const Case cases[] = {
      {"table end beyond the file", kNumVarsAt, 1000},
      {"numVars whose 32-bit product wraps", kNumVarsAt, 29826162}, // × 144 ≈ 2^32
      {"negative offset", kVarHeaderOffsetAt, -144},
      {"offset near INT32_MAX", kVarHeaderOffsetAt, 0x7FFFFFF0},
      {"negative numVars", kNumVarsAt, -1},
  };
  for (const auto& c : cases) {
    IbtBuilder b = small_builder(4);
    b.override_i32(c.at, c.value);
    const auto bytes = b.build();
    // Started after the file is built, so that the builder's own buffers do not count.
    testkit::AllocProbe probe;
    auto f = parse_ibt_bytes(bytes);
    EXPECT_LE(probe.largest(), 2 * bytes.size()) << c.what;
    if (!f) {
      // The declared table end also places the frames; that may leave them outside the file.
      EXPECT_THAT(f.error(), ::testing::StartsWith("帧缓冲区越界")) << c.what;
      continue;
    }
    EXPECT_TRUE(f->vars.empty()) << c.what;
    // A lookup by name gives no value at all, rather than a zero that could pass for a reading.
    EXPECT_FALSE(value_at(*f, 0, "Speed")) << c.what;
    expect_consistent(*f, bytes.size());
  }
}

TEST(IbtFileTest, FramesFollowAdjacentSessionInfo) {
  IbtBuilder b = small_builder(6);
  const auto bytes = b.build();
  auto f = parse_ibt_bytes(bytes);
  ASSERT_TRUE(f);
  // In the default layout the session text ends where the first frame begins, so the frame start
  // follows from the text's offset and length.
  EXPECT_EQ(f->data_start, static_cast<std::uint64_t>(f->sessionInfoOffset + f->sessionInfoLen));
  EXPECT_EQ(value_at(*f, 5, "Speed"), 7.5);
}

TEST(IbtFileTest, SessionInfoAtTheEndBoundsTheFramesWhenNotCounted) {
  // 16-byte records, enough of them that the text lands more than 1 MiB after the table.
  IbtBuilder b;
  // 4 + 8 + 4 = 16 bytes a record, so 70000 records take 1,120,000 bytes, just over the 1,048,576
  // of 1 MiB.
  b.channel("Speed", testkit::kFloat).channel("Time", testkit::kDouble).channel("Lap", 2);
  b.session_info(testkit::session_info_yaml({}))
      .placement(SessionInfoPlacement::AfterFrames)
      .record_count(0)
      .frames(70000, [](std::uint64_t f, testkit::FrameWriter& w) {
        w.set("Time", static_cast<double>(f) / 60.0).set("Lap", static_cast<double>(f / 1000));
      });
  // Guards the premise of the test. If the records shrank below the limit, the text would be taken
  // to precede the frames and the checks below would test another path.
  ASSERT_GE(b.session_info_offset(), 144 + 3 * 144 + 0x100000u);
  const auto bytes = b.build();
  auto f = parse_ibt_bytes(bytes);
  ASSERT_TRUE(f) << f.error();
  // 576: the 144 bytes of both headers and three variable headers of 144 bytes each.
  EXPECT_EQ(f->data_start, 144u + 3 * 144);
  // With a declared count of 0 the number comes from the space between the table and the session
  // text, divided by the record size. Text read as frames would make it larger.
  EXPECT_EQ(f->frame_count, 70000u);
  EXPECT_EQ(f->session.TrackID, 403);
  EXPECT_EQ(value_at(*f, 69999, "Lap"), 69.0);
}

TEST(IbtFileTest, UncountedFilesDropAShortLastRecord) {
  IbtBuilder b = small_builder(10);
  b.record_count(0);
  auto bytes = b.build();
  // The frames close the file, so cutting 4 of their 90 bytes leaves 86: nine whole records and
  // five bytes over. The tenth is dropped, not padded.
  bytes.resize(bytes.size() - 4);
  auto f = parse_ibt_bytes(bytes);
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ(f->frame_count, 9u);
  EXPECT_EQ(value_at(*f, 8, "Speed"), 12.0);
}

// A declared count is binding. Eleven records need 11 * 9 = 99 bytes where only 90 exist, and the
// parse fails instead of settling for ten. Compare the uncounted case above, where the length
// decides.
TEST(IbtFileTest, CountBeyondTheRecordsPresentFails) {
  IbtBuilder b = small_builder(10);
  b.record_count(11);
  const auto bytes = b.build();
  auto f = parse_ibt_bytes(bytes);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error(), "帧缓冲区越界: start=" + std::to_string(b.data_start()) +
                           " + buftotal=99 > filelen=" + std::to_string(bytes.size()) +
                           ", numFrames=11");
}

// A frame size of 0 or below means no frames, whatever the record count claims.
TEST(IbtFileTest, NonPositiveFrameSizeMeansNoFrames) {
  // INT32_MIN is included because it has no positive counterpart in 32 bits, so code that negates
  // the size would overflow.
  for (const std::int32_t buf_len : {0, -1, -9, INT32_MIN}) {
    for (const std::int32_t records : {0, 10, 2000000000}) {
      IbtBuilder b = small_builder(10);
      b.override_i32(kBufLenAt, buf_len).override_i32(kRecordCountAt, records);
      const auto bytes = b.build();
      testkit::AllocProbe probe;
      auto f = parse_ibt_bytes(bytes);
      ASSERT_TRUE(f) << buf_len << " " << records << ": " << f.error();
      EXPECT_LE(probe.largest(), bytes.size());
      EXPECT_EQ(f->frame_count, 0u);
      EXPECT_TRUE(f->frame_data.empty());
      EXPECT_FALSE(value_at(*f, 0, "Speed"));
      EXPECT_FALSE(frame_values(*f, 0));
      // Only the frames are lost: the variable table does not depend on the frame size and is
      // still decoded.
      EXPECT_EQ(f->vars.size(), 3u);
    }
  }
}

// Hostile sizes are refused or bounded before anything of their size is allocated.
TEST(IbtFileTest, HostileSizesAllocateNothingLarge) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::uint64_t, std::int32_t>> fields;
  };
  // The offset of INT32_MAX - 10 leaves so little room that adding a text length of more than 10
  // overflows 32 bits. The negative values would turn into huge ones if cast to unsigned before
  // being checked.
  const Case cases[] = {
      {"huge record count", {{kRecordCountAt, INT32_MAX}}},
      {"huge frame size", {{kBufLenAt, INT32_MAX}}},
      {"huge frame size and count", {{kBufLenAt, INT32_MAX}, {kRecordCountAt, INT32_MAX}}},
      {"session info past the end", {{kSessionInfoLenAt, INT32_MAX}}},
      {"session info offset past the end", {{kSessionInfoOffsetAt, INT32_MAX - 10}}},
      {"negative session info length", {{kSessionInfoLenAt, -5000}}},
      {"negative session info offset", {{kSessionInfoOffsetAt, -1}}},
      {"uncounted, session info far away",
       {{kRecordCountAt, 0}, {kSessionInfoOffsetAt, INT32_MAX}}},
  };
  for (const auto& c : cases) {
    IbtBuilder b = small_builder(10);
    for (const auto& [at, v] : c.fields)
      b.override_i32(at, v);
    const auto bytes = b.build();
    testkit::AllocProbe probe;
    auto f = parse_ibt_bytes(bytes);
    EXPECT_LE(probe.largest(), 2 * bytes.size()) << c.what;
    // Either outcome is accepted, since some of these fields affect only the session text and
    // others place the frames. What is fixed is the memory bound, the consistency of a success and
    // the wording of a failure.
    if (f) {
      expect_consistent(*f, bytes.size());
    } else {
      EXPECT_THAT(f.error(), ::testing::StartsWith("帧缓冲区越界")) << c.what;
    }
  }
}

TEST(IbtFileTest, SessionInfoPastTheEndLeavesSessionEmpty) {
  // A block that starts before the variable table does not place the frames.
  IbtBuilder b = small_builder(4);
  // The variable table starts at 144, so an offset of 120 lies before it, and a length of
  // 1,000,000,000 runs far past the end.
  b.override_i32(kSessionInfoOffsetAt, 120).override_i32(kSessionInfoLenAt, 1000000000);
  const auto bytes = b.build();
  testkit::AllocProbe probe;
  auto f = parse_ibt_bytes(bytes);
  EXPECT_LE(probe.largest(), bytes.size());
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ(f->session.TrackName, "");
  EXPECT_TRUE(f->session.drivers.empty());
  // The count comes from the header and survives the damaged block. Frame values are not checked,
  // because the start has moved back to the end of the table, away from where the builder wrote
  // the frames.
  EXPECT_EQ(f->frame_count, 4u);
  EXPECT_EQ(f->data_start, 144u + 3 * 144);
}

// Every prefix of a small file parses to a consistent result or fails with a parser text.
TEST(IbtFileTest, EveryTruncationIsHandled) {
  for (const auto placement :
       {SessionInfoPlacement::BeforeFrames, SessionInfoPlacement::AfterFrames}) {
    for (const std::int32_t records : {-1, 0}) { // -1: keep the count
      IbtBuilder b = small_builder(12);
      b.placement(placement);
      if (records == 0)
        b.record_count(0);
      const auto bytes = b.build();
      // Runs from the empty input to the complete file, both included, so each field is cut at
      // each of its bytes once.
      for (std::size_t n = 0; n <= bytes.size(); ++n) {
        // A view of the first n bytes, not a copy, so the allocations measured are those of the
        // parse.
        const std::span<const std::uint8_t> prefix(bytes.data(), n);
        testkit::AllocProbe probe;
        auto f = parse_ibt_bytes(prefix);
        // ASSERT ends the test at the first bad length instead of repeating the failure for the
        // thousands that follow. The extra 4096 bytes leave room for small allocations that do not
        // scale with the file.
        ASSERT_LE(probe.largest(), 2 * bytes.size() + 4096) << n;
        if (!f) {
          ASSERT_THAT(f.error(), ::testing::AnyOf(::testing::StartsWith("ibt 文件太小"),
                                                  ::testing::StartsWith("帧缓冲区越界")))
              << n;
          continue;
        }
        // Checked against the prefix length, not the full size: frame data longer than n would
        // mean a read beyond the input.
        expect_consistent(*f, n);
        // Text after the frames of a small file lies within 1 MiB of the table, so it is taken
        // to precede the frames: only the usual layout reads back whole.
        if (n == bytes.size() && placement == SessionInfoPlacement::BeforeFrames) {
          ASSERT_EQ(f->frame_count, 12u);
        }
      }
    }
  }
}

std::filesystem::path testdata(const char* name) {
  return std::filesystem::path(GRIDLUNE_TESTDATA_DIR) / name;
}

TEST(IbtFileRealTest, RecordedFiles) {
  auto amg = parse_ibt_file(testdata("amg_redbullring.ibt"));
  ASSERT_TRUE(amg) << amg.error();
  EXPECT_EQ(amg->frame_count, 3371u);
  EXPECT_EQ(amg->tickRate, 60);
  EXPECT_EQ(amg->vars.size(), 267u);
  EXPECT_EQ(amg->bufLen, 1039);
  EXPECT_EQ(amg->session.TrackName, "spielberg gp");
  EXPECT_EQ(amg->session.TrackID, 403);
  EXPECT_EQ(amg->session.sector_starts.size(), 3u);
  EXPECT_TRUE(amg->find_var("Speed"));

  auto valid = parse_ibt_file(testdata("teamjorge_valid_test_file.ibt"));
  ASSERT_TRUE(valid) << valid.error();
  EXPECT_EQ(valid->frame_count, 390u);
  EXPECT_EQ(valid->vars.size(), 276u);

  // A dump of the live memory block: its disk sub-header is unrelated bytes.
  auto live = parse_ibt_file(testdata("teamjorge_live_test_file.ibt"));
  ASSERT_FALSE(live);
  EXPECT_THAT(live.error(), ::testing::StartsWith("帧缓冲区越界"));

  // Not an IBT file: nothing in it describes variables or frames.
  auto invalid = parse_ibt_file(testdata("teamjorge_invalid_test_file.ibt"));
  ASSERT_TRUE(invalid) << invalid.error();
  EXPECT_EQ(invalid->frame_count, 0u);
  EXPECT_TRUE(invalid->vars.empty());

  const auto empty = std::filesystem::temp_directory_path() / "gridlune_ibt_empty.ibt";
  // Opening and closing the stream is enough to create a file of zero bytes.
  std::ofstream(empty).close();
  // An empty file gives the same text as an empty byte range, with no system error, because the
  // read itself succeeds.
  auto none = parse_ibt_file(empty);
  std::filesystem::remove(empty);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "ibt 文件太小: 0 bytes < 112 最小");
}

// Reading a file holds it once: the frame block is read straight into place, and the header,
// variable table and session info are read on their own before it.
TEST(IbtFileRealTest, WholeFileIsHeldOnce) {
  const auto path = testdata("amg_redbullring.ibt");
  const auto size = static_cast<long long>(std::filesystem::file_size(path));
  testkit::AllocProbe probe;
  auto f = parse_ibt_file(path);
  ASSERT_TRUE(f) << f.error();
  const auto frames = static_cast<long long>(f->frame_data.size());
  // Makes the next check meaningful: when frames are over nine tenths of the file, a second copy
  // of them would push the peak well past the tenth of the file size allowed on top.
  EXPECT_GT(frames, size * 9 / 10);
  // The frame block plus the decoded variables and session info, far below two copies.
  EXPECT_LT(probe.peak_live(), frames + size / 10) << "file " << size;
}

TEST(IbtFileRealTest, SampledTruncationsOfRecordedFiles) {
  for (const char* name : {"amg_redbullring.ibt", "teamjorge_valid_test_file.ibt"}) {
    // Read once, before any probe is active; each truncation below is a view into this buffer.
    const auto bytes = file_bytes(testdata(name));
    ASSERT_FALSE(bytes.empty());
    std::vector<std::size_t> lengths;
    // Densely through the headers, variable table and session info; sparsely through the frames.
    for (std::size_t n = 0; n < 70000 && n < bytes.size(); n += 613)
      lengths.push_back(n);
    // Forty evenly spaced lengths, from 0 up to 39/40 of the file. Trying every length, as for the
    // small sample, would take too long on files of this size.
    for (std::size_t k = 0; k < 40; ++k)
      lengths.push_back(bytes.size() * k / 40);
    // Both sides of two boundaries: 112, where the main header ends, and 144, where the sub-header
    // ends. The last entry cuts a single byte from the end.
    for (std::size_t n : {std::size_t{111}, std::size_t{112}, std::size_t{143}, std::size_t{144},
                          bytes.size() - 1}) {
      lengths.push_back(n);
    }
    for (const std::size_t n : lengths) {
      testkit::AllocProbe probe;
      auto f = parse_ibt_bytes(std::span(bytes.data(), n));
      // Tighter than for the small sample: in files this large a single allocation above the file
      // size could only come from an unchecked header field or an oversized buffer.
      ASSERT_LE(probe.largest(), bytes.size()) << name << " " << n;
      if (f) {
        expect_consistent(*f, n);
      } else {
        ASSERT_THAT(f.error(), ::testing::AnyOf(::testing::StartsWith("ibt 文件太小"),
                                                ::testing::StartsWith("帧缓冲区越界")))
            << name << " " << n;
      }
    }
  }
}

} // namespace
} // namespace gridlune::format_ibt
