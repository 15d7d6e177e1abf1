// The parsed-file cache and the lap summaries: the three producers of a file record, lap
// labels and speed statistics, and the cache's bounds, refresh and concurrency.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "../format-ibt/lap_file.hpp"
#include "format_ibt/lap_scan.hpp"
#include "gridlune/core/ibt/charts.hpp"
#include "gridlune/core/ibt/file_info.hpp"
#include "gridlune/core/ibt/lap_info.hpp"
#include "gridlune/core/ibt/lap_label.hpp"
#include "gridlune/core/ibt/view_cache.hpp"

namespace gridlune::core::ibt {
namespace {

using format_ibt::test::lap_runs;
using format_ibt::test::LapFile;
using format_ibt::test::TempFile;

// Builds small telemetry files in memory or on disk and checks what the lap summaries and the
// parse cache make of them. A parse enters the cache either from bytes under a caller's key or
// from a path, and the charts later find it by the file_path of the returned record. Evicted bytes
// cannot be fetched again, whereas a path can be parsed anew, and the eviction test turns on that
// difference. Lap ranges include both their end frames.
std::string text_of(const std::filesystem::path& p) {
  // In C++20 u8string() yields char8_t, which does not convert to std::string, so the bytes are
  // copied. The result is UTF-8 whatever the platform's narrow encoding is.
  const auto u8 = p.u8string();
  return std::string(u8.begin(), u8.end());
}

// The part of a lap record that lap selection decides. Both frames are inclusive, so {1, 0, 99} is
// a lap of 100 frames.
struct LapShape {
  std::int32_t lap;
  std::uint64_t first, last;
  friend bool operator==(const LapShape&, const LapShape&) = default;
};
// GoogleTest finds this by argument-dependent lookup and uses it to print mismatched laps in a
// readable form instead of as raw bytes.
void PrintTo(const LapShape& s, std::ostream* os) {
  *os << "{lap " << s.lap << ", " << s.first << ".." << s.last << "}";
}
std::vector<LapShape> shapes(const records::TelemetryFileInfo& info) {
  std::vector<LapShape> out;
  for (const auto& l : info.laps)
    out.push_back({l.lap_number, l.start_frame, l.end_frame});
  return out;
}

// At 60 ticks per second the threshold C is 30 frames, and the distance between segment starts
// must exceed it. Runs of 30, 30 and 100 frames start at 0, 30 and 60 and give no lap; runs of 31
// and 100 start at 0 and 31 and give lap 1 as 0..30.
TEST(AnalyzeBytes, LapSelection) {
  struct Case {
    const char* what;
    std::int32_t tick_rate;
    std::vector<double> laps; // empty: no Lap channel
    std::uint64_t frames;
    std::vector<LapShape> want;
  };
  const Case cases[] = {
      {"last segment never a lap",
       60,
       lap_runs({{1, 100}, {2, 100}, {3, 100}}),
       0,
       {{1, 0, 99}, {2, 100, 199}}},
      {"start frames exactly C apart: no lap", 60, lap_runs({{1, 30}, {2, 30}, {3, 100}}), 0, {}},
      {"C + 1 apart: a lap", 60, lap_runs({{1, 31}, {2, 100}}), 0, {{1, 0, 30}}},
      {"no Lap channel, more than C frames", 60, {}, 31, {{0, 0, 30}}},
      {"no Lap channel, C frames", 60, {}, 30, {}},
      {"one lap value, C frames", 60, lap_runs({{4, 30}}), 0, {}},
      {"tick rate 0 works at 60 (14-frame run folded)",
       0,
       lap_runs({{1, 31}, {2, 14}, {3, 40}}),
       0,
       {{1, 0, 30}}},
      {"no pair long enough: the first segment alone",
       60,
       lap_runs({{1, 40}, {2, 20}}),
       0,
       {{1, 0, 39}}},
      {"no frames", 60, {}, 0, {}},
  };
  for (const auto& c : cases) {
    LapFile lf;
    lf.tick_rate = c.tick_rate;
    // An empty list selects a file without a Lap channel. Its length then comes from c.frames, and
    // Speed gives its records some content.
    if (c.laps.empty()) {
      lf.frames = c.frames;
      lf.add("Speed", testkit::kFloat, [](std::uint64_t) { return 10.0; });
    } else {
      lf.laps(c.laps);
    }
    IbtViewCache cache;
    auto info = analyze_ibt_bytes(cache, lf.build(), "key-abc");
    ASSERT_TRUE(info) << c.what << ": " << info.error();
    EXPECT_EQ(shapes(*info), c.want) << c.what;
    // Holds for the case declared with tick rate 0 as well: the record reports the rate that was
    // worked with, not the one in the header.
    EXPECT_EQ(info->tick_rate, 60) << c.what;
    EXPECT_EQ(info->file_path, "key-abc");
    for (const auto& l : info->laps) {
      // Duration counts the intervals between frames, not the frames: 0..30 holds 31 frames and
      // lasts 30 / 60 = 0.5 s.
      EXPECT_DOUBLE_EQ(l.duration_seconds, static_cast<double>(l.end_frame - l.start_frame) / 60.0);
      EXPECT_FALSE(l.has_fuel);
      EXPECT_TRUE(l.flags.empty());
      // rfind(prefix, 0) returns 0 only when the text starts with the prefix. Labels count from
      // one, so lap_number 0 reads "Lap 1".
      EXPECT_EQ(l.display_text.rfind("Lap " + std::to_string(l.lap_number + 1) + " \u00b7 ", 0),
                0u);
    }
  }
}

// Driver and car are chosen separately: the driver's name comes from the first entry even when
// that is empty, while the car may come from a later entry. The car is the last component of a
// backslash-separated path, or the whole text when there is no separator.
TEST(FileInfo, FileFields) {
  struct Case {
    const char* what;
    std::vector<testkit::DriverSpec> drivers;
    std::string track;
    std::string want_car, want_driver, want_display;
  };
  testkit::DriverSpec empty_name;
  empty_name.user_name = "";
  empty_name.car_path = "";
  testkit::DriverSpec named;
  named.user_name = "Later Driver";
  named.car_path = R"(cars\gt4\mercedesamggt4)";
  testkit::DriverSpec plain;
  plain.user_name = "Solo";
  plain.car_path = "porsche992cup";
  const Case cases[] = {
      {"first driver unnamed, car from the second",
       {empty_name, named},
       "Red Bull Ring",
       "mercedesamggt4",
       "Unknown",
       "k1 \u00b7 Red Bull Ring \u00b7 mercedesamggt4"},
      {"car path without separator",
       {plain},
       "Monza",
       "porsche992cup",
       "Solo",
       "k1 \u00b7 Monza \u00b7 porsche992cup"},
      {"blank track, no drivers", {}, "   ", "Unknown", "Unknown", "k1 \u00b7 Unknown"},
  };
  for (const auto& c : cases) {
    testkit::SessionInfoSpec spec;
    spec.drivers = c.drivers;
    spec.track_display_name = c.track;
    // Sector starts go in as fractions of the lap and come out as percentages, so 0.5 becomes 50.0
    // in track_sectors.
    spec.sector_starts = {0.0, 0.5};
    LapFile lf;
    lf.session_info = testkit::session_info_yaml(spec);
    lf.laps(lap_runs({{0, 100}}));
    IbtViewCache cache;
    auto info = analyze_ibt_bytes(cache, lf.build(), "k1");
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->car, c.want_car) << c.what;
    EXPECT_EQ(info->driver, c.want_driver) << c.what;
    EXPECT_EQ(info->display_name, c.want_display) << c.what;
    EXPECT_EQ(info->track_id, 403) << c.what;
    EXPECT_EQ(info->track_sectors, (std::vector<double>{0.0, 50.0})) << c.what;
  }
}

TEST(FileInfo, SpeedStatistics) {
  LapFile lf;
  lf.laps(lap_runs({{0, 10}}));
  lf.add("Speed", testkit::kFloat, [](std::uint64_t f) { return f < 5 ? 10.0 : 20.0; });
  const auto bytes = lf.build();
  auto file = format_ibt::parse_ibt_bytes(bytes);
  ASSERT_TRUE(file);
  // Both ends of the range count. Frames 3 to 6 average 15 m/s, or 54 km/h, and peak at 20 m/s, or
  // 72 km/h.
  const auto s = speed_stats(*file, 3, 6); // 10, 10, 20, 20
  EXPECT_DOUBLE_EQ(s.avg_kmh, 15.0 * 3.6);
  EXPECT_DOUBLE_EQ(s.max_kmh, 20.0 * 3.6);

  LapFile with_nan;
  with_nan.laps(lap_runs({{0, 4}}));
  // One NaN frame spoils the average but not the maximum, which still comes from the other frames:
  // 5.0 * 3.6 = 18.
  with_nan.add("Speed", testkit::kFloat, [](std::uint64_t f) {
    return f == 1 ? std::numeric_limits<double>::quiet_NaN() : 5.0;
  });
  auto nf = format_ibt::parse_ibt_bytes(with_nan.build());
  ASSERT_TRUE(nf);
  const auto n = speed_stats(*nf, 0, 3);
  EXPECT_TRUE(std::isnan(n.avg_kmh));
  EXPECT_DOUBLE_EQ(n.max_kmh, 18.0);
  // A file without a Speed channel yields zeros rather than NaN or an error.
  const auto none = speed_stats(*format_ibt::parse_ibt_bytes(LapFile().laps({1, 1}).build()), 0, 1);
  EXPECT_EQ(none.avg_kmh, 0.0);
  EXPECT_EQ(none.max_kmh, 0.0);
}

// 800 frames in three laps that start at 0, 300 and 700. Speed cycles through 40 to 44 m/s every
// five frames, so each lap reaches the same maximum, and fuel falls by 0.01 a frame, so each lap
// has consumption to report.
LapFile scan_sample() {
  LapFile lf;
  lf.laps(lap_runs({{0, 300}, {1, 400}, {2, 100}}));
  lf.session_time(50.0);
  lf.add("Speed", testkit::kFloat,
         [](std::uint64_t f) { return 40.0 + static_cast<double>(f % 5); });
  lf.add("FuelLevel", testkit::kFloat,
         [](std::uint64_t f) { return 30.0 - 0.01 * static_cast<double>(f); });
  return lf;
}

TEST(BuildFileInfo, LapsFromTheScan) {
  TempFile f(scan_sample().build(), "run.ibt");
  IbtViewCache cache;
  const std::string path = text_of(f.path());
  auto info = build_file_info(cache, path);
  ASSERT_TRUE(info) << info.error();
  // The scan is run separately on the same file, giving the values that the record must carry
  // over.
  auto split = format_ibt::scan_laps(f.path());
  ASSERT_TRUE(split);
  ASSERT_EQ(info->laps.size(), split->parts.size());
  // Here the last segment does count as a lap, 700..799, unlike in the records made by
  // analyze_ibt_bytes.
  EXPECT_EQ(shapes(*info), (std::vector<LapShape>{{0, 0, 299}, {1, 300, 699}, {2, 700, 799}}));
  for (std::size_t k = 0; k < info->laps.size(); ++k) {
    const auto& lap = info->laps[k];
    const auto& part = split->parts[k];
    // Exact equality is intended: time and fuel are expected to be the scan's own values, not
    // figures worked out again from the frames.
    EXPECT_EQ(lap.duration_seconds, part.lap_time_secs);
    EXPECT_EQ(lap.fuel_start, part.fuel_start);
    EXPECT_EQ(lap.fuel_consumed, part.fuel_consumed);
    EXPECT_TRUE(lap.has_fuel);
    EXPECT_EQ(lap.flags, part.flags);
    EXPECT_EQ(lap.display_text, lap_label(part.source_lap, part.lap_time_secs));
    EXPECT_DOUBLE_EQ(lap.max_speed, 44.0 * 3.6);
  }
  EXPECT_EQ(info->display_name, "run.ibt \u00b7 Red Bull Ring \u00b7 mercedesamggt4");
  EXPECT_EQ(cache.size(), 1u);

  auto missing = build_file_info(cache, path + ".missing");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("(os error"), std::string::npos) << missing.error();
}

// The folder scan's builder gives the same record as the one the charts use, but keeps no parse:
// a scan of many files must not fill the cache. A parse the cache already holds is used.
TEST(BuildFileSummary, SameRecordWithoutFillingTheCache) {
  TempFile f(scan_sample().build(), "run.ibt");
  const std::string path = text_of(f.path());
  // The expected record is built through a cache of its own, so that its parse cannot leak into
  // the caches whose size is checked below.
  IbtViewCache reference;
  auto expected = build_file_info(reference, path);
  ASSERT_TRUE(expected) << expected.error();
  struct Case {
    const char* name;
    bool cached_before;
    std::size_t entries_after;
  };
  const Case cases[] = {{"cold cache", false, 0}, {"file already parsed", true, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IbtViewCache cache;
    IbtFilePtr held;
    if (c.cached_before)
      held = *get_or_parse_ibt(cache, path);
    auto summary = build_file_summary(cache, path);
    ASSERT_TRUE(summary) << summary.error();
    // Comparing the serialised lists covers every field that reaches the JSON in one step, and a
    // mismatch prints both texts.
    EXPECT_EQ(records::TelemetryFileInfo::list_to_json(std::vector{*summary}),
              records::TelemetryFileInfo::list_to_json(std::vector{*expected}));
    EXPECT_EQ(cache.size(), c.entries_after);
  }
  IbtViewCache cache;
  auto missing = build_file_summary(cache, path + ".missing");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("(os error"), std::string::npos) << missing.error();
  // A failed read must leave no entry behind, or later lookups could find a file that was never
  // parsed.
  EXPECT_EQ(cache.size(), 0u);
}

TEST(ViewCache, DefaultBudgetIs256MiB) {
  // The budget is counted in bytes; the default is 268,435,456.
  EXPECT_EQ(IbtViewCache().budget(), std::uint64_t{256} * 1024 * 1024);
  EXPECT_EQ(IbtViewCache(1'000).budget(), 1'000u);
}

// A part may end before it starts. Frame numbers are unsigned, so keeping an end of 0 with a start
// of 5 would make end - start wrap to a huge value; raising the end to 5 leaves a range of one
// frame.
TEST(LapInfoFromPart, EndFrameRules) {
  auto file = format_ibt::parse_ibt_bytes(scan_sample().build());
  ASSERT_TRUE(file);
  records::LapPart p;
  p.source_lap = 0;
  p.frame_start = 5;
  p.frame_end = 0;
  p.lap_time_secs = 0;
  const auto lap = lap_info_from_part(*file, p);
  EXPECT_EQ(lap.end_frame, 5u); // raised to frameStart
  EXPECT_EQ(lap.display_text, "Lap 1 \u00b7 0:00.000");
}

// Lap 1 of the sample covers frames 300..699. Analysed alone it becomes a recording of 400 frames
// that start again at 0, so its range is 0..399 and its duration 399 / 60 = 6.65 s.
TEST(AnalyzeLocalLap, OneLapPart) {
  TempFile f(scan_sample().build(), "local.ibt");
  const std::string path = text_of(f.path());
  IbtViewCache cache;
  auto info = analyze_local_lap_part(cache, path, 1);
  ASSERT_TRUE(info) << info.error();
  // This text is also the cache key of the part. The charts look it up through info->file_path, so
  // its form and the stored key must stay in step.
  EXPECT_EQ(info->file_path, "local-split:" + path + ":1");
  EXPECT_EQ(info->display_name.rfind("local.ibt:1 \u00b7 ", 0), 0u) << info->display_name;
  ASSERT_EQ(info->laps.size(), 1u);
  const auto& lap = info->laps[0];
  EXPECT_EQ(lap.lap_number, 0); // the part's Lap channel is zeroed
  EXPECT_EQ(lap.start_frame, 0u);
  EXPECT_EQ(lap.end_frame, 399u);
  EXPECT_DOUBLE_EQ(lap.duration_seconds, 399.0 / 60.0);
  // The charts find the part under its key.
  auto series = build_channel_series(cache, *info, lap, "Speed", "m/s");
  ASSERT_TRUE(series) << series.error();
  EXPECT_EQ(series->y.size(), 400u);
  EXPECT_EQ(series->file_name, "local.ibt:1");

  // The sample has laps 0 to 2 only, so the file is read but the request still fails, with a text
  // that names the lap and the path.
  auto none = analyze_local_lap_part(cache, path, 7);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Lap 7 not found in " + path);
}

// Analysing bytes under a key already in use must not return the older parse. The second file has
// 200 + 50 + 10 = 260 frames, and both the returned laps and the later lookup by key must reflect
// it.
TEST(ViewCache, SameKeyWithNewBytesReplaces) {
  IbtViewCache cache;
  LapFile one;
  one.laps(lap_runs({{1, 100}, {2, 100}}));
  LapFile two;
  two.laps(lap_runs({{5, 200}, {6, 50}, {7, 10}}));
  ASSERT_TRUE(analyze_ibt_bytes(cache, one.build(), "md5key"));
  auto second = analyze_ibt_bytes(cache, two.build(), "md5key");
  ASSERT_TRUE(second);
  EXPECT_EQ(shapes(*second), (std::vector<LapShape>{{5, 0, 199}, {6, 200, 249}}));
  auto file = get_or_parse_ibt(cache, "md5key");
  ASSERT_TRUE(file);
  EXPECT_EQ((*file)->frame_count, 260u);
  EXPECT_EQ(cache.size(), 1u);
}

TEST(ViewCache, ParallelMissesShareOneFile) {
  TempFile f(scan_sample().build());
  const std::string path = text_of(f.path());
  IbtViewCache cache;
  // Each thread writes to its own element, so the vector needs no lock. It is sized beforehand
  // because growing it would move the elements under the threads.
  std::vector<IbtFilePtr> got(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < got.size(); ++i) {
    // The index is captured by value since the loop goes on changing it. A failed lookup becomes a
    // null pointer, which is checked after the joins.
    threads.emplace_back([&, i] { got[i] = get_or_parse_ibt(cache, path).value_or(nullptr); });
  }
  for (auto& t : threads)
    t.join();
  const auto stored = get_or_parse_ibt(cache, path);
  ASSERT_TRUE(stored);
  for (const auto& g : got)
    ASSERT_NE(g, nullptr);
  // Every later lookup gets the one stored parse; the first to store won.
  EXPECT_EQ(*stored, get_or_parse_ibt(cache, path).value());
  EXPECT_EQ(cache.size(), 1u);
}

// The same path is rewritten with 150 frames instead of 100, so the new file differs in length as
// well as content. The lookup must notice this and replace the entry rather than add a second one.
TEST(ViewCache, ChangedFileIsParsedAgain) {
  LapFile small;
  small.laps(lap_runs({{0, 100}}));
  TempFile f(small.build());
  const std::string path = text_of(f.path());
  IbtViewCache cache;
  auto first = get_or_parse_ibt(cache, path);
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)->frame_count, 100u);
  EXPECT_EQ(get_or_parse_ibt(cache, path).value(), *first); // unchanged: the same parse

  LapFile bigger;
  bigger.laps(lap_runs({{0, 150}}));
  f.write(bigger.build());
  auto second = get_or_parse_ibt(cache, path);
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)->frame_count, 150u);
  EXPECT_EQ((*first)->frame_count, 100u); // the old parse lives on for its holders
  EXPECT_EQ(cache.size(), 1u);
}

TEST(ViewCache, BudgetEvictsLeastRecentlyUsed) {
  // Each file costs a little over 64 KiB (frames plus the fixed allowance); room for two.
  LapFile lf;
  lf.laps(lap_runs({{0, 100}}));
  const auto bytes = lf.build();
  const auto parsed = format_ibt::parse_ibt_bytes(bytes);
  ASSERT_TRUE(parsed);
  const std::uint64_t cost = parsed_file_cost(*parsed);
  // Room for two and a half files: two fit, and a third passes the budget and forces out exactly
  // one. Taking the cost from parsed_file_cost keeps this true if the allowance changes.
  IbtViewCache cache(2 * cost + cost / 2);

  // Equal contents under three paths give equal costs, so only the order of use decides which
  // entry goes.
  TempFile a(bytes), b(bytes), c(bytes);
  const std::string pa = text_of(a.path()), pb = text_of(b.path()), pc = text_of(c.path());
  auto fa = get_or_parse_ibt(cache, pa).value();
  ASSERT_TRUE(get_or_parse_ibt(cache, pb));
  // The lookup itself refreshes the entry. Without it a would be the oldest, and storing c would
  // evict a instead of b.
  EXPECT_EQ(get_or_parse_ibt(cache, pa).value(), fa); // a is now the most recent
  ASSERT_TRUE(get_or_parse_ibt(cache, pc));           // evicts b
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_LE(cache.used(), cache.budget());
  EXPECT_EQ(get_or_parse_ibt(cache, pa).value(), fa); // still cached
  // b was dropped but is a path: parsed again transparently.
  ASSERT_TRUE(get_or_parse_ibt(cache, pb));

  // A bytes key that had to be dropped gives a clear error instead of being read as a path.
  ASSERT_TRUE(analyze_ibt_bytes(cache, bytes, "iface-1"));
  ASSERT_TRUE(analyze_ibt_bytes(cache, bytes, "iface-2"));
  // The third key exceeds the room for two again, and iface-1, the least recently used, has to go.
  ASSERT_TRUE(analyze_ibt_bytes(cache, bytes, "iface-3"));
  auto gone = get_or_parse_ibt(cache, "iface-1");
  ASSERT_FALSE(gone);
  EXPECT_NE(gone.error().find("iface-1"), std::string::npos);
  // A system error in the text would show that the key had been tried as a file name.
  EXPECT_EQ(gone.error().find("os error"), std::string::npos) << gone.error();
  records::TelemetryFileInfo info;
  info.file_path = "iface-1";
  info.tick_rate = 60;
  records::TelemetryLapInfo lap;
  auto chart = build_channel_series(cache, info, lap, "Speed", "");
  ASSERT_FALSE(chart);
  // The chart builder passes the cache's error on unchanged, so callers see the same text
  // whichever way they ask.
  EXPECT_EQ(chart.error(), gone.error());
  // Storing the key again makes it usable again.
  ASSERT_TRUE(analyze_ibt_bytes(cache, bytes, "iface-1"));
  EXPECT_TRUE(get_or_parse_ibt(cache, "iface-1"));

  // A single file larger than the whole budget is still served (and kept alone).
  IbtViewCache tiny(1);
  // A budget of one byte is smaller than any parse. Evicting down to the budget must spare the
  // newest entry, or the cache would end up empty.
  ASSERT_TRUE(get_or_parse_ibt(tiny, pa));
  EXPECT_EQ(tiny.size(), 1u);
}

} // namespace
} // namespace gridlune::core::ibt
