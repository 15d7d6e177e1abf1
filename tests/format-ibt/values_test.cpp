// Channel values: single reads, frame sets, the reusable frame view, and value conversions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <vector>

#include "format_ibt/ibt_file.hpp"
#include "format_ibt/values.hpp"
#include "gridlune/testkit/ibt_builder.hpp"

namespace gridlune::format_ibt {
namespace {

// A parse failure is recorded without stopping, since a fatal ASSERT cannot be used in a function
// that returns a value. The caller then gets an empty file, and its own checks fail in turn.
IbtFile parse(const testkit::IbtBuilder& b) {
  auto f = parse_ibt_bytes(b.build());
  EXPECT_TRUE(f) << f.error();
  return f ? std::move(*f) : IbtFile{};
}

// Scalars of every type, arrays of the three kinds, and a per-frame PlayerCarIdx.
testkit::IbtBuilder mixed_builder(std::uint64_t frames, std::function<int(std::uint64_t)> player) {
  testkit::IbtBuilder b;
  b.channel("Speed", testkit::kFloat, 1, "m/s")
      .channel("SessionTime", testkit::kDouble, 1, "s")
      .channel("Lap", testkit::kInt)
      .channel("Flags", testkit::kBitField)
      .channel("OnPitRoad", testkit::kBool)
      .channel("Gear", testkit::kChar)
      .channel("PlayerCarIdx", testkit::kInt)
      .channel("CarIdxLap", testkit::kInt, 64)
      .channel("CarIdxLapDistPct", testkit::kFloat, 64)
      .channel("dcBrakeBias", testkit::kFloat, 2)
      .channel("ShockDefl", testkit::kFloat, 4)
      .channel("TyreFlags", testkit::kChar, 4)
      .channel("CarIdxOnPitRoad", testkit::kBool, 64)
      .channel("CarIdxChar", testkit::kChar, 64)
      .channel("Weird", 9)
      .channel("WeirdArray", 9, 3)
      .frames(frames, [player](std::uint64_t f, testkit::FrameWriter& w) {
        // The formulas make values traceable to a frame and element: Speed is f / 4, exact in
        // float, and Flags keeps bit 31 set with the frame number in the low bits. The player
        // index comes from the callback, so it can change from frame to frame.
        const double x = static_cast<double>(f);
        w.set("Speed", x * 0.25)
            .set("SessionTime", x / 60.0)
            .set("Lap", static_cast<double>(f / 10))
            .set_bits("Flags", 0x80000000u | static_cast<std::uint32_t>(f))
            .set("OnPitRoad", static_cast<double>(f % 2))
            .set("Gear", static_cast<double>(f % 6))
            .set("PlayerCarIdx", player(f))
            .set("dcBrakeBias", 55.5, 0)
            .set("dcBrakeBias", 1.0, 1);
        for (int k = 0; k < 64; ++k) {
          // Element k holds k * 1000 + f, so 3002 can only be car 3 in frame 2.
          w.set("CarIdxLap", k * 1000 + static_cast<int>(f), k)
              .set("CarIdxLapDistPct", k / 64.0, k)
              .set("CarIdxOnPitRoad", k % 2, k)
              .set("CarIdxChar", k, k);
        }
        for (int k = 0; k < 4; ++k)
          w.set("ShockDefl", 0.01 * (k + 1) + x, k).set("TyreFlags", k, k);
      });
  return b;
}

TEST(ValueAtTest, ScalarReads) {
  const IbtFile f = parse(mixed_builder(5, [](std::uint64_t) { return 3; }));
  ASSERT_EQ(f.frame_count, 5u);
  EXPECT_EQ(value_at(f, 4, "Speed"), 1.0); // last frame
  EXPECT_EQ(value_at(f, 5, "Speed"), std::nullopt);
  // Multiplying this index by the frame length would wrap around, so the index itself must be
  // compared with the frame count first.
  EXPECT_EQ(value_at(f, UINT64_MAX, "Speed"), std::nullopt);
  EXPECT_EQ(value_at(f, 3, "SessionTime"), 3.0 / 60.0);
  EXPECT_EQ(value_at(f, 0, "Flags"), -2147483648.0); // only bit 31 set
  EXPECT_EQ(value_at(f, 2, "Gear"), 2.0);
  EXPECT_EQ(value_at(f, 0, "CarIdxLap"), std::nullopt); // arrays are never read here
  EXPECT_EQ(value_at(f, 0, "Nope"), std::nullopt);
  EXPECT_EQ(value_at(f, 0, "Weird"), std::nullopt); // unknown type code
  // Resolving the name once gives a handle that can be used for many frames without another
  // lookup. Frame 4 holds Lap 4 / 10 = 0, a real value and not an absent one.
  const auto lap = resolve_scalar(f, "Lap");
  ASSERT_TRUE(lap);
  EXPECT_EQ(value_at(f, 4, *lap), 0.0);
  EXPECT_FALSE(resolve_scalar(f, "ShockDefl"));
}

TEST(ValueAtTest, UnreadableElementsAreAbsent) {
  testkit::IbtBuilder b;
  // The frame is forced to 8 bytes while channels are placed by hand, so some reach outside it.
  // Bounds apply per element: Arr spans 0 to 16, and its second float ends at 8 and stays, while
  // the third would end at 12 and is dropped.
  b.channel("A", testkit::kFloat)
      .channel(testkit::ChannelSpec{"Past", testkit::kDouble, 1, "", "", 4}) // 4..12 > 8
      .channel(testkit::ChannelSpec{"Neg", testkit::kInt, 1, "", "", -4})
      .channel(testkit::ChannelSpec{"Arr", testkit::kFloat, 4, "", "", 0})
      .buf_len(8)
      .frames(2);
  const IbtFile f = parse(b);
  EXPECT_TRUE(value_at(f, 0, "A"));
  EXPECT_FALSE(value_at(f, 0, "Past"));
  EXPECT_FALSE(value_at(f, 0, "Neg"));
  const auto set = frame_values(f, 1);
  ASSERT_TRUE(set);
  EXPECT_EQ(set->count("Past"), 0u);
  EXPECT_EQ(set->count("Neg"), 0u);
  EXPECT_EQ(set->count("Arr_RF"), 1u); // elements 0 and 1 fit in 8 bytes
  EXPECT_EQ(set->count("Arr_LR"), 0u);
}

TEST(FrameValuesTest, ExpandsAndReducesArrays) {
  const IbtFile f = parse(mixed_builder(3, [](std::uint64_t) { return 3; }));
  const auto set = frame_values(f, 2);
  ASSERT_TRUE(set);
  // std::get throws on the wrong alternative, so these lines also check that a value keeps its
  // stored type and is not widened to double.
  EXPECT_EQ(std::get<float>(set->at("Speed")), 0.5f);
  EXPECT_EQ(std::get<double>(set->at("SessionTime")), 2.0 / 60.0);
  EXPECT_EQ(std::get<std::int32_t>(set->at("Flags")), INT32_MIN + 2);
  EXPECT_EQ(std::get<std::uint8_t>(set->at("OnPitRoad")), 0);
  EXPECT_EQ(std::get<std::int32_t>(set->at("CarIdxLap")), 3002); // the player's element
  EXPECT_EQ(std::get<float>(set->at("CarIdxLapDistPct")), 3.0f / 64.0f);
  EXPECT_EQ(std::get<std::uint8_t>(set->at("CarIdxOnPitRoad")), 1);
  EXPECT_EQ(std::get<float>(set->at("dcBrakeBias")), 55.5f); // "dc": element 0
  // Four-element float arrays are split by wheel: element 0 becomes _LF and element 3 becomes _RR.
  // In frame 2 they hold 0.01 + 2 and 0.04 + 2. The unsuffixed name disappears.
  EXPECT_EQ(std::get<float>(set->at("ShockDefl_LF")), 2.01f);
  EXPECT_EQ(std::get<float>(set->at("ShockDefl_RR")), 2.04f);
  EXPECT_EQ(set->count("ShockDefl"), 0u);
  // Char arrays are left out whether they have 4 or 64 elements, and so is anything with an
  // unknown type code.
  for (const char* absent : {"TyreFlags_LF", "TyreFlags", "CarIdxChar", "Weird", "WeirdArray"}) {
    EXPECT_EQ(set->count(absent), 0u) << absent;
  }
}

TEST(FrameValuesTest, PlayerIndexRules) {
  struct Case {
    const char* what;
    int player;
    bool per_car_present;
  };
  // Index 63 is the last of 64 elements. An index outside the array removes the per-car values,
  // with no fallback to element 0, while "dc" arrays do not depend on the player.
  const Case cases[] = {
      {"in range", 63, true}, {"past the array", 70, false}, {"negative", -1, false}};
  for (const auto& c : cases) {
    const IbtFile f = parse(mixed_builder(1, [&](std::uint64_t) { return c.player; }));
    const auto set = frame_values(f, 0);
    ASSERT_TRUE(set);
    EXPECT_EQ(set->count("CarIdxLap"), c.per_car_present ? 1u : 0u) << c.what;
    EXPECT_EQ(set->count("dcBrakeBias"), 1u) << c.what;
  }
  // No PlayerCarIdx channel at all: per-car arrays absent, "dc" arrays present.
  testkit::IbtBuilder b;
  b.channel("CarIdxLap", testkit::kInt, 64).channel("dcABS", testkit::kFloat, 2).frames(1);
  const auto set = frame_values(parse(b), 0);
  ASSERT_TRUE(set);
  EXPECT_EQ(set->count("CarIdxLap"), 0u);
  EXPECT_EQ(set->count("dcABS"), 1u);
}

TEST(FrameValuesTest, FloatPlayerIndexTruncatesAndArraysReplaceScalars) {
  testkit::IbtBuilder b;
  b.channel("PlayerCarIdx", testkit::kFloat)
      .channel("Pos", testkit::kFloat)
      .channel("Pos", testkit::kInt, 8)
      .frames(1, [](std::uint64_t, testkit::FrameWriter& w) {
        // Both channels are called Pos, so they are addressed by position. The player index 2.9 is
        // cut to 2, which selects 100 + 2 = 102; getting an int back shows that the array entry
        // replaced the scalar 7.5.
        w.set_at(0, 2.9).set_at(1, 7.5);
        for (int k = 0; k < 8; ++k)
          w.set_at(2, 100 + k, k);
      });
  const auto set = frame_values(parse(b), 0);
  ASSERT_TRUE(set);
  EXPECT_EQ(std::get<std::int32_t>(set->at("Pos")), 102);
}

TEST(FrameValuesTest, IndexPastTheEndFails) {
  const IbtFile f = parse(mixed_builder(4, [](std::uint64_t) { return 0; }));
  const auto set = frame_values(f, 4);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), "帧索引越界: 4 (共 4 帧)");
  FrameView view(f);
  // Seeking reports the same text as frame_values, with the requested index and the frame count.
  EXPECT_EQ(view.seek(9).error(), "帧索引越界: 9 (共 4 帧)");
  EXPECT_EQ(all_frame_values(f).size(), 4u);
}

TEST(FrameValueAsTest, Conversions) {
  const FrameValues set = {
      {"d25", 2.5},
      {"dm25", -2.5},
      {"dbig", 1e20},
      {"dneg", -1e20},
      {"dnan", std::numeric_limits<double>::quiet_NaN()},
      {"f3e9", 3.0e9f},
      {"fm3e9", -3.0e9f},
      {"fmax", 2147483520.0f},
      {"fhalf", 0.5f},
      {"fnan", std::numeric_limits<float>::quiet_NaN()},
      {"i", std::int32_t{-7}},
      {"b", std::uint8_t{200}},
  };
  struct Case {
    const char* name;
    std::int32_t i32;
    double f64;
  };
  // Halves round away from zero: 2.5 gives 3, -2.5 gives -3 and 0.5 gives 1. Values beyond 32 bits
  // clamp to the nearest limit. 2147483520 is the largest float below 2^31, so it must pass
  // through unclamped. An absent name reads as 0.
  const Case cases[] = {
      {"d25", 3, 2.5},
      {"dm25", -3, -2.5},
      {"dbig", INT32_MAX, 1e20},
      {"dneg", INT32_MIN, -1e20},
      {"f3e9", INT32_MAX, 3.0e9},
      {"fm3e9", INT32_MIN, -3.0e9},
      {"fmax", 2147483520, 2147483520.0},
      {"fhalf", 1, 0.5},
      {"i", -7, -7.0},
      {"b", 200, 200.0},
      {"absent", 0, 0.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(frame_value_as_i32(set, c.name), c.i32) << c.name;
    EXPECT_EQ(frame_value_as_f64(set, c.name), c.f64) << c.name;
  }
  // NaN is kept out of the table because it never equals itself. It becomes 0 as an integer but
  // survives as a double.
  EXPECT_EQ(frame_value_as_i32(set, "dnan"), 0);
  EXPECT_EQ(frame_value_as_i32(set, "fnan"), 0);
  EXPECT_TRUE(std::isnan(frame_value_as_f64(set, "fnan")));
}

// The frame view yields exactly the frame sets, frame by frame, including frames where the
// player index moves out of range and back.
TEST(FrameViewTest, AgreesWithFrameValues) {
  // The fixed seed repeats the same indices on each run. They range from -5 to 74 against 64
  // elements, so both ends are crossed; the cast comes before the subtraction because rng() is
  // unsigned and would wrap below zero.
  std::mt19937 rng(7);
  std::vector<int> players(300);
  for (auto& p : players)
    p = static_cast<int>(rng() % 80) - 5;
  const IbtFile f =
      parse(mixed_builder(players.size(), [&](std::uint64_t i) { return players[i]; }));
  std::uint64_t visited = 0;
  visit_frames(f, [&](std::uint64_t frame, const FrameView& view) {
    // Frames must arrive in ascending order without gaps. A fatal failure here leaves just this
    // callback, so the visit may go on and report more.
    ASSERT_EQ(frame, visited++);
    const auto want = frame_values(f, frame);
    ASSERT_TRUE(want);
    const FrameValues got = view.to_map();
    ASSERT_EQ(got, *want) << frame;
    for (const auto& [name, value] : *want) {
      // Keys are looked up again in each frame, and reads by key and by name must both match the
      // frame set.
      const auto key = view.key(name);
      ASSERT_TRUE(key) << name;
      EXPECT_EQ(view.get(*key), value);
      EXPECT_EQ(frame_value_as_f64(view, *key), frame_value_as_f64(*want, name));
      EXPECT_EQ(frame_value_as_i32(view, name), frame_value_as_i32(*want, name));
    }
  });
  // Without this count, a visitor that never calls back would pass.
  EXPECT_EQ(visited, f.frame_count);
  const auto all = all_frame_values(f);
  ASSERT_EQ(all.size(), f.frame_count);
  EXPECT_EQ(all[17], *frame_values(f, 17));
}

TEST(FrameViewTest, RecordedFileAgrees) {
  auto f = parse_ibt_file(std::string(GRIDLUNE_TESTDATA_DIR) + "/amg_redbullring.ibt");
  ASSERT_TRUE(f) << f.error();
  FrameView view(*f);
  // One view jumps across the recording, so nothing may carry over from the frame it showed
  // before.
  for (std::uint64_t frame : {std::uint64_t{0}, std::uint64_t{1234}, f->frame_count - 1}) {
    ASSERT_TRUE(view.seek(frame));
    EXPECT_EQ(view.to_map(), *frame_values(*f, frame)) << frame;
  }
  // An unknown name has no key, and the read by name falls back to 0.0.
  EXPECT_FALSE(view.key("NoSuchChannel"));
  EXPECT_EQ(frame_value_as_f64(view, "NoSuchChannel"), 0.0);
}

} // namespace
} // namespace gridlune::format_ibt
