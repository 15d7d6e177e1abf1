// The lap charts: channel series, delta, track map and sections, over files held in the cache.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "../format-ibt/alloc_probe.hpp"
#include "../format-ibt/lap_file.hpp"
#include "gridlune/core/ibt/charts.hpp"
#include "gridlune/core/ibt/file_info.hpp"
#include "gridlune/core/ibt/view_cache.hpp"

namespace gridlune::core::ibt {
namespace {

using format_ibt::test::LapFile;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Stores the file under `key` and returns a record for it as the interface would send it back.
records::TelemetryFileInfo stored(IbtViewCache& cache, const LapFile& lf, const std::string& key,
                                  std::int32_t tick_rate = 60) {
  auto info = analyze_ibt_bytes(cache, lf.build(), key);
  EXPECT_TRUE(info) << info.error();
  records::TelemetryFileInfo out = info.value_or(records::TelemetryFileInfo{});
  out.tick_rate = tick_rate;
  return out;
}

records::TelemetryLapInfo lap_of(std::uint64_t first, std::uint64_t last, std::int32_t number = 0) {
  records::TelemetryLapInfo lap;
  lap.start_frame = first;
  lap.end_frame = last;
  lap.lap_number = number;
  lap.display_text = "Lap " + std::to_string(number + 1) + " \u00b7 1:00.000";
  return lap;
}

// 300 frames; LapDistPct runs 0..1 over frames 0..299; Speed in m/s.
LapFile chart_file() {
  LapFile lf;
  lf.frames = 300;
  lf.add("LapDistPct", testkit::kFloat,
         [](std::uint64_t f) { return static_cast<double>(f) / 300.0; });
  lf.add("Speed", testkit::kFloat, [](std::uint64_t f) { return 10.0 + static_cast<double>(f); });
  return lf;
}

TEST(ChannelSeries, ValuesTimesAndPercent) {
  IbtViewCache cache;
  const auto file = stored(cache, chart_file(), "c1");
  auto s = build_channel_series(cache, file, lap_of(100, 159), "Speed", "m/s");
  ASSERT_TRUE(s) << s.error();
  ASSERT_EQ(s->x.size(), 60u);
  EXPECT_EQ(s->file_name, "c1");
  EXPECT_EQ(s->lap_text, "Lap 1 \u00b7 1:00.000");
  EXPECT_EQ(s->title, "c1 \u00b7 Lap 1 \u00b7 1:00.000");
  EXPECT_EQ(s->channel_name, "");
  EXPECT_EQ(s->y[0], 110.0);
  EXPECT_DOUBLE_EQ(s->x[59], 59.0 / 60.0);
  EXPECT_EQ(s->time, s->x);
  EXPECT_DOUBLE_EQ(s->pct[0], static_cast<double>(static_cast<float>(100.0 / 300.0)) * 100.0);

  auto kmh = build_channel_series(cache, file, lap_of(100, 159), "Speed", "km/h");
  ASSERT_TRUE(kmh);
  EXPECT_DOUBLE_EQ(kmh->y[0], static_cast<double>(110.0f * 3.6f));

  // An unknown channel gives converted zeros; endFrame below startFrame one frame; tick rate 0
  // counts as 60.
  auto unknown = build_channel_series(cache, stored(cache, chart_file(), "c1", 0), lap_of(10, 3),
                                      "NoSuchChannel", "");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->y, std::vector<double>{0.0});
  EXPECT_EQ(unknown->x, std::vector<double>{0.0});
}

TEST(ChannelSeries, RangeIsClippedToTheFile) {
  IbtViewCache cache;
  const auto file = stored(cache, chart_file(), "c2");
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  testkit::AllocProbe probe;
  auto s = build_channel_series(cache, file, lap_of(290, max), "Speed", "");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->x.size(), 10u);
  auto past = build_channel_series(cache, file, lap_of(max - 5, max), "Speed", "");
  ASSERT_TRUE(past);
  EXPECT_EQ(past->y, std::vector<double>{0.0}); // one absent frame
  auto map = build_track_map(cache, file, lap_of(0, max));
  ASSERT_TRUE(map);
  auto sections = detect_track_sections(cache, file, lap_of(0, max));
  ASSERT_TRUE(sections);
  auto delta = build_delta_series(cache, file, lap_of(0, max), file, lap_of(5, max, 1));
  ASSERT_TRUE(delta);
  EXPECT_EQ(delta->x.size(), 295u);
  EXPECT_LT(probe.largest(), std::size_t{1} << 20);
}

TEST(DeltaValues, Cases) {
  struct Case {
    const char* what;
    std::vector<double> main_pct, lap_pct;
    bool same;
    std::vector<double> want;
  };
  const Case cases[] = {
      {"same lap: zeros", {0, 10, 20}, {5, 6}, true, {0, 0, 0}},
      {"between samples", {0, 7.5, 20}, {0, 5, 10, 15, 20}, false, {0, 0.5, 2.0}},
      {"outside the lap's span: NaN", {0, 10, 30}, {5, 10, 20}, false, {kNaN, 0.0, kNaN}},
      {"standing still: the last frame of the plateau", {10}, {0, 10, 10, 10, 20}, false, {3.0}},
      {"NaN percent never interpolates", {5}, {0, kNaN, 10}, false, {kNaN}},
      {"empty lap", {1, 2}, {}, false, {kNaN, kNaN}},
  };
  for (const auto& c : cases) {
    const auto y = delta_values(c.main_pct, 1.0, c.lap_pct, 1.0, c.same);
    ASSERT_EQ(y.size(), c.want.size()) << c.what;
    for (std::size_t i = 0; i < y.size(); ++i) {
      if (std::isnan(c.want[i])) {
        EXPECT_TRUE(std::isnan(y[i])) << c.what << " [" << i << "] = " << y[i];
      } else {
        EXPECT_DOUBLE_EQ(y[i], c.want[i]) << c.what << " [" << i << "]";
      }
    }
  }
}

TEST(DeltaSeries, AgainstItselfAndAnotherFile) {
  IbtViewCache cache;
  const auto a = stored(cache, chart_file(), "a");
  // The other file runs half as fast through the lap.
  LapFile slow;
  slow.frames = 600;
  slow.add("LapDistPct", testkit::kFloat,
           [](std::uint64_t f) { return static_cast<double>(f) / 600.0; });
  const auto b = stored(cache, slow, "b");

  auto self = build_delta_series(cache, a, lap_of(0, 299, 2), a, lap_of(0, 299, 2));
  ASSERT_TRUE(self);
  EXPECT_EQ(self->channel_name, "TimeDelta");
  EXPECT_EQ(self->y, std::vector<double>(300, 0.0));
  EXPECT_EQ(self->x, self->pct);
  EXPECT_DOUBLE_EQ(self->time[60], 1.0);

  // Same lap number, other file: computed normally; b takes twice as long at every distance.
  auto other = build_delta_series(cache, b, lap_of(0, 599, 2), a, lap_of(0, 299, 2));
  ASSERT_TRUE(other);
  ASSERT_EQ(other->y.size(), 300u);
  EXPECT_NEAR(other->y[150], 2.5, 1e-6); // 5 s into b against 2.5 s into a
  EXPECT_EQ(other->file_name, "b");

  // Main lap starting before the lap's first percentage: those points are null.
  auto late = build_delta_series(cache, a, lap_of(30, 299, 1), a, lap_of(0, 299, 2));
  ASSERT_TRUE(late);
  EXPECT_TRUE(std::isnan(late->y[0]));
  EXPECT_FALSE(std::isnan(late->y[30]));
  EXPECT_FALSE(std::isnan(late->x[0]));

  records::TelemetryFileInfo missing = a;
  missing.file_path = "/no/such/main.ibt";
  EXPECT_FALSE(build_delta_series(cache, a, lap_of(0, 10), missing, lap_of(0, 10)));
}

TEST(TrackMap, Fixes) {
  IbtViewCache cache;
  LapFile gps = chart_file();
  gps.add("Lat", testkit::kDouble, [](std::uint64_t f) {
    if (f < 100 || (f >= 150 && f < 160))
      return 0.0; // no fix, then a drop-out
    return 47.2 + static_cast<double>(f) * 1e-5;
  });
  gps.add("Lon", testkit::kDouble, [](std::uint64_t f) {
    if (f < 100 || (f >= 150 && f < 160))
      return 0.0;
    return 14.7 + static_cast<double>(f) * 1e-5;
  });
  const auto file = stored(cache, gps, "gps");
  auto m = build_track_map(cache, file, lap_of(0, 199));
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->channel_name, "Track Map");
  ASSERT_EQ(m->x.size(), 100u); // from the first fix at frame 100
  EXPECT_EQ(m->time[0], 0.0);
  EXPECT_DOUBLE_EQ(m->y[0], 47.2 + 100 * 1e-5);
  EXPECT_DOUBLE_EQ(m->pct[0], static_cast<double>(static_cast<float>(100.0 / 300.0)) * 100.0);
  for (std::size_t i = 50; i < 60; ++i) { // frames 150..159 repeat frame 149's point
    EXPECT_EQ(m->y[i], m->y[49]);
    EXPECT_EQ(m->x[i], m->x[49]);
  }
  EXPECT_NE(m->y[60], m->y[49]);

  const auto plain = stored(cache, chart_file(), "nogps");
  auto empty = build_track_map(cache, plain, lap_of(0, 299));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->channel_name, "Track Map");
  EXPECT_TRUE(empty->x.empty() && empty->y.empty() && empty->time.empty() && empty->pct.empty());
  EXPECT_EQ(empty->title, "nogps \u00b7 Lap 1 \u00b7 1:00.000");
}

// Steering (radians) per frame from runs of (value, frames).
std::vector<float> steer_runs(std::initializer_list<std::pair<float, int>> runs) {
  std::vector<float> out;
  for (const auto& [v, n] : runs)
    out.insert(out.end(), static_cast<std::size_t>(n), v);
  return out;
}

struct SectionShape {
  std::string name;
  double start, end;
  bool turn;
  friend bool operator==(const SectionShape&, const SectionShape&) = default;
};
void PrintTo(const SectionShape& s, std::ostream* os) {
  *os << s.name << " " << s.start << ".." << s.end << (s.turn ? " turn" : "");
}
std::vector<SectionShape> shapes(const std::vector<records::TrackSection>& v) {
  std::vector<SectionShape> out;
  for (const auto& s : v)
    out.push_back({s.name, s.start_time, s.end_time, s.is_turn});
  return out;
}

TEST(Sections, FromSteering) {
  struct Case {
    const char* what;
    std::vector<float> steer;
    std::int32_t rate;
    std::vector<SectionShape> want;
  };
  const Case cases[] = {
      {"no steering: one straight",
       std::vector<float>(120, 0.0f),
       60,
       {{"Str0-1", 0, 119 / 60.0, false}}},
      {"too short for a section", std::vector<float>(48, 0.0f), 60, {}},
      {"single frame", std::vector<float>(1, 1.0f), 60, {}},
      // Rate 10: W = 4; threshold 0.15. Frame 122's window still holds two turn frames.
      {"starts in a turn",
       steer_runs({{-1.0f, 120}, {0.04f, 120}}),
       10,
       {{"Turn1", 0, 12.2, true}, {"Str0-1", 12.3, 23.9, false}}},
      // The 10 straight frames between two turns give a non-turn run of 103..106 (0.3 s): it
      // lengthens the turn before it, and two turns follow each other.
      {"short run folds into the one before",
       steer_runs({{1.0f, 100}, {0.0f, 10}, {1.0f, 100}}),
       10,
       {{"Turn1", 0, 10.6, true}, {"Turn2", 10.7, 20.9, true}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shapes(sections_from_steering(c.steer, c.rate)), c.want) << c.what;
  }
}

TEST(Sections, RunOfExactlyPointEightSecondsIsItsOwn) {
  // Rate 5: W = 2. One strong frame makes E > threshold over frames 98..102: 4 frames = 0.8 s.
  auto steer = steer_runs({{0.0f, 100}, {3.0f, 1}, {0.0f, 100}});
  const auto s = sections_from_steering(steer, 5);
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[1].name, "Turn1");
  EXPECT_DOUBLE_EQ(s[1].start_time, 98 / 5.0);
  EXPECT_DOUBLE_EQ(s[1].end_time, 102 / 5.0);
  EXPECT_EQ(s[2].name, "Str1-2");
}

TEST(Sections, BogusTickRatesStayCheap) {
  // A huge half-width covers the whole lap: every average is the lap's mean.
  const auto wide = sections_from_steering(steer_runs({{1.0f, 50000}, {0.0f, 50000}}), 2147483647);
  EXPECT_TRUE(wide.empty()); // 100000 frames are far below 0.8 s at that rate
  // A half-width that is large but below the lap length switches to running sums.
  const auto mid = sections_from_steering(steer_runs({{1.0f, 150000}, {0.0f, 150000}}), 50000);
  ASSERT_FALSE(mid.empty());
  EXPECT_EQ(mid.front().name, "Turn1");
}

TEST(Sections, FromTheCache) {
  IbtViewCache cache;
  LapFile lf = chart_file();
  lf.add("SteeringWheelAngle", testkit::kFloat,
         [](std::uint64_t f) { return f < 150 ? 0.5 : 0.0; });
  const auto file = stored(cache, lf, "steer");
  auto s = detect_track_sections(cache, file, lap_of(0, 299));
  ASSERT_TRUE(s) << s.error();
  ASSERT_EQ(s->size(), 2u);
  EXPECT_EQ((*s)[0].name, "Turn1");
  EXPECT_EQ((*s)[1].name, "Str0-1");
  auto one = detect_track_sections(cache, file, lap_of(5, 5));
  ASSERT_TRUE(one);
  EXPECT_TRUE(one->empty());
}

} // namespace
} // namespace gridlune::core::ibt
