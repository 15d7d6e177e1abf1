// The lap scan: segmentation, lap times, flags, fuel, best lap, file metadata, digests, and the
// cross-check against the part cutter.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <ratio>
#include <string>
#include <vector>

#include "alloc_probe.hpp"
#include "format_ibt/file_meta.hpp"
#include "format_ibt/ibt_file.hpp"
#include "format_ibt/lap_scan.hpp"
#include "format_ibt/part_cutter.hpp"
#include "format_ibt/session_info.hpp"
#include "format_ibt/values.hpp"
#include "gridlune/platform/file.hpp"
#include "gridlune/platform/md5.hpp"
#include "gridlune/testkit/stretched_recording.hpp"
#include "gridlune/testkit/temp_dir.hpp"
#include "lap_file.hpp"

namespace gridlune::format_ibt {
namespace {

using records::LapFlag;
using test::lap_runs;
using test::LapFile;
using test::TempFile;

records::IbtSplit scan_bytes(const std::vector<std::uint8_t>& bytes, const ScanOptions& opt = {}) {
  TempFile f(bytes);
  auto split = scan_laps(f.path(), opt);
  EXPECT_TRUE(split.has_value()) << split.error();
  return split.value_or(records::IbtSplit{});
}

struct PartShape {
  std::int32_t lap;
  std::uint64_t start, end;
};
std::vector<PartShape> shapes(const records::IbtSplit& s) {
  std::vector<PartShape> out;
  for (const auto& p : s.parts)
    out.push_back({p.source_lap, p.frame_start, p.frame_end});
  return out;
}
bool operator==(const PartShape& a, const PartShape& b) {
  return a.lap == b.lap && a.start == b.start && a.end == b.end;
}
void PrintTo(const PartShape& p, std::ostream* os) {
  *os << "{lap " << p.lap << ", " << p.start << ".." << p.end << "}";
}

TEST(LapScan, Segmentation) {
  struct Case {
    const char* what;
    std::int32_t tick_rate;
    std::vector<double> laps; // empty: no Lap channel
    std::uint64_t frames;
    std::vector<PartShape> want;
  };
  const Case cases[] = {
      {"short run absorbed by the next",
       60,
       lap_runs({{3, 600}, {7, 5}, {4, 595}}),
       0,
       {{3, 0, 600}, {4, 600, 1200}}},
      {"short run between equal laps",
       60,
       lap_runs({{3, 600}, {4, 10}, {3, 590}}),
       0,
       {{3, 0, 1200}}},
      {"final short run stays",
       60,
       lap_runs({{1, 100}, {2, 100}, {3, 3}}),
       0,
       {{1, 0, 100}, {2, 100, 200}, {3, 200, 203}}},
      {"tick rate 0 folds below 15 frames",
       0,
       lap_runs({{1, 100}, {2, 14}, {3, 100}}),
       0,
       {{1, 0, 100}, {3, 100, 214}}},
      {"tick rate 1 folds nothing",
       1,
       lap_runs({{1, 1}, {2, 1}, {3, 1}}),
       0,
       {{1, 0, 1}, {2, 1, 2}, {3, 2, 3}}},
      {"no Lap channel: one part", 60, {}, 50, {{-1, 0, 50}}},
  };
  for (const auto& c : cases) {
    LapFile lf;
    lf.tick_rate = c.tick_rate;
    if (c.laps.empty()) {
      lf.frames = c.frames;
      lf.add("Speed", testkit::kFloat, [](std::uint64_t) { return 10.0; });
    } else {
      lf.laps(c.laps);
    }
    const auto split = scan_bytes(lf.build());
    EXPECT_EQ(shapes(split), c.want) << c.what;
    for (std::size_t k = 0; k < split.parts.size(); ++k) {
      const auto& p = split.parts[k];
      EXPECT_EQ(p.part_index, k + 1) << c.what;
      EXPECT_EQ(p.frame_count, p.frame_end - p.frame_start) << c.what;
      if (k > 0) {
        EXPECT_EQ(p.frame_start, split.parts[k - 1].frame_end) << c.what;
      }
    }
    ASSERT_FALSE(split.parts.empty());
    EXPECT_EQ(split.parts.front().flags, std::vector<LapFlag>{LapFlag::OutLap}) << c.what;
  }
}

TEST(LapScan, LapTimeFromWindow) {
  using W = std::vector<std::optional<double>>;
  const std::optional<double> none;
  struct Case {
    const char* what;
    W window;
    double want;
  };
  const Case cases[] = {
      {"first change wins", {92.5, 92.5, 92.5, 91.875, 90.0}, 91.875},
      {"change to -1 gives 0", {92.5, 92.5, -1.0}, 0.0},
      {"no change, positive", W(180, 91.0), 91.0},
      {"no change, zero", W(180, 0.0), 7.5},
      {"no change, negative", W(180, -1.0), 7.5},
      {"unreadable base counts as 0", {none, 88.0}, 88.0},
      {"unreadable frames skipped", {50.0, none, none, 50.0}, 50.0},
      {"change within 1e-6 is no change", {50.0, 50.0000005}, 50.0000005},
      {"empty window", {}, 7.5},
  };
  for (const auto& c : cases)
    EXPECT_EQ(lap_time_from_window(c.window, 7.5), c.want) << c.what;
}

// Three laps of 600 frames at 60 Hz and a last run of 100.
LapFile three_laps() {
  LapFile lf;
  lf.laps(lap_runs({{0, 600}, {1, 600}, {2, 600}, {3, 100}}));
  lf.session_time(100.0);
  return lf;
}

TEST(LapScan, LapTimes) {
  // LapLastLapTime steps to the simulator's time three frames after each lap boundary.
  LapFile lf = three_laps();
  lf.add("LapLastLapTime", testkit::kFloat, [](std::uint64_t f) {
    if (f < 603)
      return -1.0;
    if (f < 1203)
      return 91.875; // after lap 0: ignored for the first part
    if (f < 1803)
      return 92.5;
    return 93.25;
  });
  const auto split = scan_bytes(lf.build());
  ASSERT_EQ(split.parts.size(), 4u);
  // First part: from SessionTime (599 frames between its first and last frame).
  EXPECT_NEAR(split.parts[0].lap_time_secs, 599.0 / 60.0, 1e-9);
  EXPECT_DOUBLE_EQ(split.parts[1].lap_time_secs, 92.5);
  EXPECT_DOUBLE_EQ(split.parts[2].lap_time_secs, 93.25);
  // The last part always falls back.
  EXPECT_NEAR(split.parts[3].lap_time_secs, 99.0 / 60.0, 1e-9);

  // Without SessionTime the fallback is frames / rate (60 for a rate below 1).
  LapFile no_time;
  no_time.tick_rate = 0;
  no_time.laps(lap_runs({{0, 120}, {1, 30}}));
  const auto s2 = scan_bytes(no_time.build());
  ASSERT_EQ(s2.parts.size(), 2u);
  EXPECT_DOUBLE_EQ(s2.parts[0].lap_time_secs, 2.0);
  EXPECT_DOUBLE_EQ(s2.parts[1].lap_time_secs, 0.5);
}

TEST(LapScan, FlagsAndFuel) {
  LapFile lf = three_laps();
  lf.add("FuelLevel", testkit::kFloat, [](std::uint64_t f) {
    // Burns 0.01 per frame; refuelled by 20 in the middle of lap 2.
    return 50.0 - 0.01 * static_cast<double>(f) + (f >= 1500 ? 20.0 : 0.0);
  });
  lf.add("PlayerTrackSurface", testkit::kInt, [](std::uint64_t f) {
    if (f == 700)
      return 0.0; // one frame off track in lap 1
    if (f >= 1300 && f < 1310)
      return 2.0; // approaching pits in lap 2
    return 3.0;
  });
  lf.add("PitEntry", testkit::kBool, [](std::uint64_t f) { return f == 1850 ? 1.0 : 0.0; });
  lf.add("PitExit", testkit::kBool, [](std::uint64_t f) { return f == 20 ? 1.0 : 0.0; });
  const auto split = scan_bytes(lf.build());
  ASSERT_EQ(split.parts.size(), 4u);
  using F = std::vector<LapFlag>;
  EXPECT_EQ(split.parts[0].flags, (F{LapFlag::OutLap, LapFlag::PitOut}));
  EXPECT_EQ(split.parts[1].flags, (F{LapFlag::OffTrack}));
  EXPECT_EQ(split.parts[2].flags, (F{LapFlag::PitIn}));
  EXPECT_EQ(split.parts[3].flags, (F{LapFlag::PitIn}));
  for (const auto& p : split.parts)
    EXPECT_TRUE(p.has_fuel);
  EXPECT_DOUBLE_EQ(split.parts[1].fuel_start, 44.0);
  EXPECT_NEAR(split.parts[1].fuel_consumed, 5.99, 1e-4);
  EXPECT_LT(split.parts[2].fuel_consumed, 0.0); // refuel inside the lap

  const auto bare = scan_bytes(three_laps().build());
  for (const auto& p : bare.parts) {
    EXPECT_FALSE(p.has_fuel);
    EXPECT_EQ(p.fuel_start, 0.0);
    EXPECT_EQ(p.fuel_consumed, 0.0);
  }
}

TEST(LapScan, BestLap) {
  struct Case {
    const char* what;
    double best_time;
    double lap_time;
    std::vector<std::uint8_t> want;
  };
  const Case cases[] = {
      {"within 1 ms", 88.1234, 88.1236, {0, 0, 1, 0}},
      {"beyond 1 ms", 88.1234, 88.1250, {0, 0, 0, 0}},
      {"best time 0", 0.0, 88.1236, {0, 0, 0, 0}},
      {"best time NaN", std::numeric_limits<double>::quiet_NaN(), 88.1236, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    LapFile lf = three_laps();
    const double lap_time = c.lap_time;
    lf.add("LapLastLapTime", testkit::kDouble, [lap_time](std::uint64_t f) {
      return f >= 1805 ? lap_time : 90.0; // lap 2's time shows after it
    });
    lf.add("LapBestLap", testkit::kInt, [](std::uint64_t) { return 2.0; });
    const double best = c.best_time;
    lf.add("LapBestLapTime", testkit::kDouble, [best](std::uint64_t) { return best; });
    const auto split = scan_bytes(lf.build());
    std::vector<std::uint8_t> got;
    for (const auto& p : split.parts)
      got.push_back(p.is_best_lap);
    EXPECT_EQ(got, c.want) << c.what;
    EXPECT_EQ(split.file_meta.lap_best_lap, 2) << c.what;
    ASSERT_TRUE(split.file_meta.lap_best_lap_time.has_value());
  }
  // Without the channels both metadata values are absent.
  const auto bare = scan_bytes(three_laps().build());
  EXPECT_FALSE(bare.file_meta.lap_best_lap.has_value());
  EXPECT_FALSE(bare.file_meta.lap_best_lap_time.has_value());
}

TEST(LapScan, MarkBestLapTieTakesEarliest) {
  std::vector<records::LapPart> parts(3);
  for (auto& p : parts) {
    p.source_lap = 5;
    p.lap_time_secs = 80.0005;
  }
  mark_best_lap(parts, 5, 80.0);
  EXPECT_EQ(parts[0].is_best_lap, 1);
  EXPECT_EQ(parts[1].is_best_lap, 0);
  EXPECT_EQ(parts[2].is_best_lap, 0);
}

TEST(LapScan, FileMeta) {
  const std::string text = "TrackName: before any section\n"
                           "WeekendInfo:\n"
                           " TrackName: spielberg gp\n"
                           " TrackDisplayName: 'Red Bull Ring'\n"
                           " TrackConfigName: \"Grand Prix\"\n"
                           " TrackID: 403\n"
                           " SeriesID: 12a\n"
                           " SeasonID: 4001\n"
                           " SessionID: -7\n"
                           " SubSessionID: 98765432101\n"
                           " LeagueID: 5\n"
                           " RaceWeek: 3\n"
                           " EventType: Race\r\n"
                           "SessionInfo:\n"
                           " CurrentSessionNum: 1\n"
                           " Sessions:\n"
                           " - SessionNum: 0\n"
                           "   SessionName: PRACTICE\n"
                           " - SessionNum: 1\n"
                           "   SessionName: \n"
                           " - SessionNum: 2\n"
                           "   SessionName: RACE\n"
                           "DriverInfo:\n"
                           " DriverCarIdx: 9\n"
                           " TrackID: 999\n"
                           " Drivers:\n"
                           " - CarIdx: 0\n"
                           "   UserName: First Driver\n"
                           "   CarNumber: \"7\"\n"
                           "   CarPath: mercedesamggt4\n"
                           "   CarScreenName: Mercedes-AMG GT4\n"
                           "   UserID: 11\n"
                           "   CarID: 157\n"
                           "   CarClassID: 84\n"
                           " - CarIdx: 1\n"
                           "   UserName: Second\n"
                           "CarSetup:\n"
                           " TrackName: under setup\n"
                           "\xa0UserName: ignored\n";
  const auto m = file_meta_from_session_info(text);
  EXPECT_EQ(m.track_name, "Red Bull Ring");
  EXPECT_EQ(m.track_short_name, "spielberg gp");
  EXPECT_EQ(m.track_config, "Grand Prix");
  EXPECT_EQ(m.track_id, 403); // the driver-section TrackID sets nothing
  EXPECT_EQ(m.series_id, 0);
  EXPECT_EQ(m.season_id, 4001);
  EXPECT_EQ(m.session_id, -7);
  EXPECT_EQ(m.subsession_id, 98765432101);
  EXPECT_EQ(m.league_id, 5);
  EXPECT_EQ(m.race_week, 3);
  EXPECT_EQ(m.event_type, "Race");
  EXPECT_EQ(m.session_name, "RACE");        // current session's name is empty: the last one
  EXPECT_EQ(m.driver_name, "First Driver"); // DriverCarIdx matches nobody: the first entry
  EXPECT_EQ(m.car_number, "7");
  EXPECT_EQ(m.car_path, "mercedesamggt4");
  EXPECT_EQ(m.car_screen_name, "Mercedes-AMG GT4");
  EXPECT_EQ(m.driver_user_id, 11);
  EXPECT_EQ(m.car_id, 157);
  EXPECT_EQ(m.car_class_id, 84);

  const auto player = file_meta_from_session_info(
      "SessionInfo:\n CurrentSessionNum: 0\n - SessionNum: 0\n   SessionName: QUALIFY\n"
      " - SessionNum: 1\n   SessionName: RACE\n"
      "DriverInfo:\n Drivers:\n - CarIdx: 0\n   UserName: Pace\n - CarIdx: 4\n   UserName: Me\n"
      " DriverCarIdx: 4\n");
  EXPECT_EQ(player.driver_name, "Me");
  EXPECT_EQ(player.session_name, "QUALIFY");
  const auto empty = file_meta_from_session_info("");
  EXPECT_EQ(empty.session_name, "");
  EXPECT_EQ(empty.driver_name, "");
  EXPECT_EQ(empty.track_id, 0);
}

// Where the file metadata's section rules part from the session-info reader's, each text is
// read both ways: the metadata value, then what IbtSessionInfo holds for the same key.
TEST(LapScan, FileMetaSectionRulesBesideTheSessionReader) {
  struct Case {
    const char* what;
    const char* text;
    const char* meta_driver;   // file metadata: the player's name
    const char* meta_session;  // file metadata: the session's name
    const char* info_username; // session info: the last record's UserName
    std::int32_t info_car_idx; // session info: DriverCarIdx
  };
  const Case cases[] = {
      {"DriverCarIdx inside a record counts for the player only",
       "DriverInfo:\n Drivers:\n - CarIdx: 0\n   UserName: Pace\n - CarIdx: 4\n   UserName: Me\n"
       " DriverCarIdx: 4\n",
       "Me", "", "Me", 0},
      {"keys under SplitTimeInfo are not the driver's",
       "DriverInfo:\n - CarIdx: 0\n   UserName: Me\nSplitTimeInfo:\n UserName: Split\n", "Me", "",
       "Split", 0},
      {"keys under CarSetup are not the driver's",
       "DriverInfo:\n - CarIdx: 0\n   UserName: Me\nCarSetup:\n UserName: Setup\n", "Me", "",
       "Setup", 0},
      {"a session name after a section line goes to the last session",
       "SessionInfo:\n - SessionNum: 0\n   SessionName: PRACTICE\nSessionInfo:\n SessionName: "
       "RACE\n",
       "", "RACE", "", 0},
      {"no DriverCarIdx: the first record, not car 0",
       "DriverInfo:\n - CarIdx: 3\n   UserName: First\n - CarIdx: 0\n   UserName: Zero\n", "First",
       "", "Zero", 0},
      {"no CurrentSessionNum: the last session, not session 0",
       "SessionInfo:\n - SessionNum: 0\n   SessionName: QUALIFY\n - SessionNum: 1\n"
       "   SessionName: RACE\n",
       "", "RACE", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto meta = file_meta_from_session_info(c.text);
    EXPECT_EQ(meta.driver_name, c.meta_driver);
    EXPECT_EQ(meta.session_name, c.meta_session);
    const IbtSessionInfo info = parse_session_info_text(c.text);
    EXPECT_EQ(info.drivers.empty() ? "" : info.drivers.back().UserName, c.info_username);
    EXPECT_EQ(info.DriverCarIdx, c.info_car_idx);
  }
}

TEST(LapScan, NoSessionInfoStillReadsBestLap) {
  LapFile lf = three_laps();
  lf.session_info.reset();
  lf.add("LapBestLap", testkit::kInt, [](std::uint64_t) { return 1.0; });
  lf.add("LapBestLapTime", testkit::kFloat, [](std::uint64_t) { return 90.5; });
  const auto split = scan_bytes(lf.build());
  EXPECT_EQ(split.file_meta.track_name, "");
  EXPECT_EQ(split.file_meta.driver_name, "");
  EXPECT_EQ(split.file_meta.track_id, 0);
  EXPECT_EQ(split.file_meta.lap_best_lap, 1);
  EXPECT_EQ(split.file_meta.lap_best_lap_time, 90.5);
}

TEST(LapScan, DigestsAndHeaderValues) {
  LapFile lf = three_laps();
  lf.tick_rate = 60;
  auto bytes = lf.build();
  // A trailing partial frame: not a frame, but part of the file's digest.
  bytes.insert(bytes.end(), {1, 2, 3, 4, 5});
  TempFile f(bytes, "my run.ibt");
  auto a = scan_laps(f.path());
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->source_md5, platform::md5_hex(bytes));
  EXPECT_EQ(a->source_file, "my run.ibt");
  EXPECT_EQ(a->source_frame_count, 1900u);
  EXPECT_EQ(a->tick_rate, 60);
  EXPECT_EQ(a->file_meta.track_name, "Red Bull Ring");
  // The same file scanned again: equal apart from the time of the scan.
  auto b = scan_laps(f.path());
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(a->source_md5, b->source_md5);
  ASSERT_EQ(a->parts.size(), b->parts.size());
  for (std::size_t k = 0; k < a->parts.size(); ++k)
    EXPECT_EQ(a->parts[k].md5, b->parts[k].md5);
}

TEST(LapScan, SmallBufferGivesTheSameScan) {
  // Frames larger than the read buffer are streamed in pieces with their rewrites laid over.
  LapFile lf = three_laps();
  lf.add("FuelLevel", testkit::kFloat,
         [](std::uint64_t f) { return 40.0 - 0.001 * static_cast<double>(f); });
  lf.add("LapLastLapTime", testkit::kFloat, [](std::uint64_t f) { return f > 610 ? 90.0 : 0.0; });
  const auto bytes = lf.build();
  const auto normal = scan_bytes(bytes);
  for (std::size_t buffer : {7u, 16u, 64u}) {
    const auto small = scan_bytes(bytes, ScanOptions{buffer});
    EXPECT_EQ(small.source_md5, normal.source_md5) << buffer;
    ASSERT_EQ(small.parts.size(), normal.parts.size()) << buffer;
    for (std::size_t k = 0; k < small.parts.size(); ++k) {
      EXPECT_EQ(small.parts[k].md5, normal.parts[k].md5) << buffer;
      EXPECT_EQ(small.parts[k].lap_time_secs, normal.parts[k].lap_time_secs) << buffer;
      EXPECT_EQ(small.parts[k].fuel_consumed, normal.parts[k].fuel_consumed) << buffer;
    }
  }
}

TEST(LapScan, EveryPartCutsWithItsDigest) {
  LapFile lf = three_laps();
  lf.add("FuelLevel", testkit::kFloat,
         [](std::uint64_t f) { return 40.0 - 0.001 * static_cast<double>(f); });
  lf.add("Speed", testkit::kFloat,
         [](std::uint64_t f) { return 30.0 + static_cast<double>(f % 17); });
  const auto bytes = lf.build();
  TempFile f(bytes);
  auto split = scan_laps(f.path());
  ASSERT_TRUE(split) << split.error();
  auto source = parse_ibt_bytes(bytes);
  ASSERT_TRUE(source) << source.error();
  for (const auto& part : split->parts) {
    auto cut = extract_part_verified(f.path(), part);
    ASSERT_TRUE(cut) << cut.error();
    EXPECT_EQ(platform::md5_hex(*cut), part.md5);
    auto back = parse_ibt_bytes(*cut);
    ASSERT_TRUE(back) << back.error();
    ASSERT_EQ(back->frame_count, part.frame_count);
    for (std::uint64_t i = 0; i < part.frame_count; ++i) {
      const std::uint64_t src = part.frame_start + i;
      ASSERT_EQ(value_at(*back, i, "Lap"), 0.0);
      ASSERT_DOUBLE_EQ(*value_at(*back, i, "SessionTime"),
                       *value_at(*source, src, "SessionTime") -
                           *value_at(*source, part.frame_start, "SessionTime"));
      ASSERT_EQ(value_at(*back, i, "Speed"), value_at(*source, src, "Speed"));
      ASSERT_EQ(value_at(*back, i, "Pad"), value_at(*source, src, "Pad"));
    }
    // A part scans as a single segment of its own.
    TempFile pf(*cut);
    auto rescan = scan_laps(pf.path());
    ASSERT_TRUE(rescan) << rescan.error();
    ASSERT_EQ(rescan->parts.size(), 1u);
    EXPECT_EQ(rescan->parts[0].frame_count, part.frame_count);
  }
}

// Cutting one lap alone gives, for every lap value, the bytes and digest of the first part the
// scan found for it, whatever the read buffer; a lap the file does not have is absent.
TEST(LapScan, OneLapCutMatchesTheScanAndTheCutter) {
  struct Case {
    const char* what;
    std::vector<double> laps; // empty: no Lap channel
    std::vector<std::int32_t> absent;
  };
  const Case cases[] = {
      {"three laps and a short last one",
       lap_runs({{0, 600}, {1, 600}, {2, 600}, {3, 100}}),
       {4, -1}},
      {"short run folded away", lap_runs({{3, 600}, {7, 5}, {4, 595}}), {7}},
      {"lap value seen twice", lap_runs({{3, 600}, {4, 300}, {3, 300}}), {0}},
      {"no Lap channel", {}, {0}},
  };
  for (const auto& c : cases) {
    LapFile lf;
    if (c.laps.empty())
      lf.frames = 400;
    else
      lf.laps(c.laps);
    lf.add("Speed", testkit::kFloat,
           [](std::uint64_t f) { return 30.0 + static_cast<double>(f % 17); });
    TempFile f(lf.build());
    const auto split = scan_laps(f.path());
    ASSERT_TRUE(split) << split.error();
    for (const std::size_t buffer : {std::size_t{16}, std::size_t{1} << 20}) {
      for (std::size_t k = 0; k < split->parts.size(); ++k) {
        const auto& part = split->parts[k];
        const auto first =
            std::find_if(split->parts.begin(), split->parts.end(), [&](const records::LapPart& p) {
              return p.source_lap == part.source_lap;
            });
        auto cut = cut_lap(f.path(), part.source_lap, ScanOptions{buffer});
        ASSERT_TRUE(cut) << c.what << ": " << cut.error();
        ASSERT_TRUE(cut->has_value()) << c.what << " lap " << part.source_lap;
        EXPECT_EQ((*cut)->md5, first->md5) << c.what << " lap " << part.source_lap;
        EXPECT_EQ((*cut)->bytes,
                  extract_part(f.path(), *first).value_or(std::vector<std::uint8_t>{}))
            << c.what << " lap " << part.source_lap;
      }
      for (const std::int32_t lap : c.absent) {
        auto cut = cut_lap(f.path(), lap, ScanOptions{buffer});
        ASSERT_TRUE(cut) << c.what << ": " << cut.error();
        EXPECT_FALSE(cut->has_value()) << c.what << " lap " << lap;
      }
    }
  }
  TempFile empty(std::vector<std::uint8_t>{});
  auto failed = cut_lap(empty.path(), 0);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "ibt 文件太小");
}

TEST(LapScan, Failures) {
  TempFile empty(std::vector<std::uint8_t>{});
  auto r = scan_laps(empty.path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "ibt 文件太小");
  auto missing = scan_laps(empty.path().parent_path() / "no-such-file.ibt");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("(os error"), std::string::npos) << missing.error();
}

TEST(LapScan, HostileHeadersNeverAllocateTheirClaims) {
  // Header fields claiming sizes far beyond the file: refused before any buffer of that size.
  struct Case {
    const char* what;
    std::uint64_t offset;
    std::int32_t value;
  };
  const Case cases[] = {
      {"record count", 140, 0x7fffffff},       {"frame length", 36, 0x7fffffff},
      {"session info length", 16, 0x7fff0000}, {"session info offset", 20, 0x7fff0000},
      {"variable count", 24, 0x7fffffff},
  };
  for (const auto& c : cases) {
    auto b = three_laps().builder();
    b.override_i32(c.offset, c.value);
    TempFile f(b.build());
    testkit::AllocProbe probe;
    auto r = scan_laps(f.path());
    EXPECT_FALSE(r) << c.what;
    EXPECT_LT(probe.largest(), std::size_t{4} << 20) << c.what;
  }
}

TEST(LapScan, SessionInfoIsStreamedLineByLine) {
  // A session-info text of one huge line, then the weekend section: the long line is cut, the
  // lines after it are read, and memory stays small.
  std::string text(3u << 20, 'x');
  text += "\nWeekendInfo:\n TrackID: 77\n TrackDisplayName: After The Long Line\n";
  LapFile lf = three_laps();
  lf.session_info = text;
  TempFile f(lf.build());
  testkit::AllocProbe probe;
  auto r = scan_laps(f.path());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->file_meta.track_id, 77);
  EXPECT_EQ(r->file_meta.track_name, "After The Long Line");
  EXPECT_LT(probe.largest(), std::size_t{2} << 20);
  // The same text given whole reads the same.
  EXPECT_EQ(file_meta_from_session_info(text).track_id, 77);
}

// Bytes of a file that is still being written: the first size query sees `first_size`, later
// ones see everything (or a claimed size).
class GrowingSource final : public ByteSource {
public:
  GrowingSource(std::vector<std::uint8_t> bytes, std::uint64_t first_size, std::uint64_t later_size)
      : bytes_(std::move(bytes)), first_(first_size), later_(later_size) {}
  std::expected<std::uint64_t, std::string> size() const override {
    return calls_++ == 0 ? first_ : later_;
  }
  std::expected<void, std::string> read_exact_at(std::uint64_t offset,
                                                 std::span<std::uint8_t> out) const override {
    if (offset > bytes_.size() || out.size() > bytes_.size() - offset) {
      return std::unexpected(std::string("unexpected end of file"));
    }
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
    return {};
  }

private:
  std::vector<std::uint8_t> bytes_;
  std::uint64_t first_, later_;
  mutable int calls_ = 0;
};

TEST(LapScan, FileGrowingDuringTheScan) {
  const auto base = three_laps().build();
  auto grown = base;
  grown.insert(grown.end(), 5000, 0x42); // the simulator appending while we read
  // The digest covers the bytes present at the second size query.
  GrowingSource growing(grown, base.size(), grown.size());
  auto r = scan_laps(growing, "growing.ibt");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->source_md5, platform::md5_hex(grown));
  EXPECT_EQ(r->source_frame_count, 1900u);

  // A size that claims far more than can be read: an error, and no buffer of that size.
  GrowingSource lying(base, base.size(), std::numeric_limits<std::uint64_t>::max());
  testkit::AllocProbe probe;
  auto bad = scan_laps(lying, "lying.ibt");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "unexpected end of file");
  EXPECT_LT(probe.largest(), std::size_t{4} << 20);
}

TEST(LapScan, RecordedFiles) {
  const std::filesystem::path dir = GRIDLUNE_TESTDATA_DIR;
  ASSERT_TRUE(std::filesystem::is_regular_file(dir / "amg_redbullring.ibt")) << dir;
  auto amg = scan_laps(dir / "amg_redbullring.ibt");
  ASSERT_TRUE(amg) << amg.error();
  ASSERT_EQ(amg->parts.size(), 1u);
  const auto& part = amg->parts[0];
  EXPECT_EQ(part.frame_start, 0u);
  EXPECT_EQ(part.frame_end, amg->source_frame_count);
  // It leaves the pits, goes off track and never completes a lap.
  EXPECT_EQ(part.flags, (std::vector<LapFlag>{LapFlag::OutLap, LapFlag::OffTrack, LapFlag::PitIn}));
  EXPECT_EQ(part.is_best_lap, 0);
  auto bytes = platform::read_whole_file(dir / "amg_redbullring.ibt");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(amg->source_md5, platform::md5_hex(*bytes));
  EXPECT_EQ(amg->source_md5, "33c7dd23a638b4f1ab4b03c1e9dc7576"); // md5sum of the file
  auto cut = extract_part_verified(dir / "amg_redbullring.ibt", part);
  ASSERT_TRUE(cut) << cut.error();

  auto valid = scan_laps(dir / "teamjorge_valid_test_file.ibt");
  ASSERT_TRUE(valid) << valid.error();
  EXPECT_EQ(valid->source_md5, "4c680a095f4bdabda2b6ba6c6e2d33c5"); // md5sum of the file
  for (const auto& p : valid->parts) {
    auto c = extract_part_verified(dir / "teamjorge_valid_test_file.ibt", p);
    EXPECT_TRUE(c) << c.error();
  }
  const auto invalid = scan_laps(dir / "teamjorge_invalid_test_file.ibt");
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error(), "ibt 无帧数据");
  // The live dump is not a disk file: its frame figures reach far past the end, and the scan
  // says so (without trying to read or allocate that much).
  testkit::AllocProbe probe;
  const auto live = scan_laps(dir / "teamjorge_live_test_file.ibt");
  ASSERT_FALSE(live);
  EXPECT_EQ(live.error(), "帧缓冲区越界: start=570912 + total=15107700149568 > filelen=1191936");
  EXPECT_LT(probe.largest(), std::size_t{4} << 20);
}

// The scan's whole result (every digest, part and metadata field; splitAt aside) as a digest of
// its JSON form, pinned to what the one-thread scan gave: a faster scan must not change a byte.
TEST(LapScan, ResultsStayAsTheyWere) {
  const std::filesystem::path dir = GRIDLUNE_TESTDATA_DIR;
  gridlune::testkit::TempDir temp("gridlune-scan");
  struct Case {
    const char* name;
    std::filesystem::path file;
    std::string digest;
  };
  std::vector<Case> cases = {
      {"amg", dir / "amg_redbullring.ibt", "9d049fbdd4c8101fbe380c3de84ded16"},
      {"valid", dir / "teamjorge_valid_test_file.ibt", "076d64010ede7697de51c3adacc21e40"},
      {"stretched", temp / "stretched.ibt", "a4e8f72c3e1c357cbdaf6b17dabef57e"},
      {"stretched_odd_laps", temp / "odd.ibt", "70ae604b9cf56f39b567c82159210140"},
  };
  // Real frames with laps: 12 laps of 30 s, and laps of 7 frames (merged into their neighbours).
  ASSERT_EQ(gridlune::testkit::write_stretched_recording(dir / "amg_redbullring.ibt", cases[2].file,
                                                         {20'000, 1'800}),
            "");
  ASSERT_EQ(gridlune::testkit::write_stretched_recording(dir / "amg_redbullring.ibt", cases[3].file,
                                                         {7'000, 7}),
            "");
  // One thread, the scan's own choice, and more part threads than most machines have cores.
  for (const std::size_t threads : {1u, 0u, 9u}) {
    for (const auto& c : cases) {
      auto split = scan_laps(c.file, ScanOptions{.threads = threads});
      ASSERT_TRUE(split) << c.name << ": " << split.error();
      split->split_at.clear();
      const auto json = records::to_json(*split);
      ASSERT_TRUE(json) << c.name;
      EXPECT_EQ(platform::md5_hex(*json), c.digest) << c.name << " threads " << threads;
    }
  }
}

// A scan without digests gives every value of the scan with them, only the file's and the parts'
// MD5 left empty; on one thread and on several (the stretched file is large enough for them).
TEST(LapScan, WithoutDigestsKeepsEveryValue) {
  const std::filesystem::path dir = GRIDLUNE_TESTDATA_DIR;
  gridlune::testkit::TempDir temp("gridlune-scan-plain");
  const auto stretched = temp.path() / "stretched.ibt";
  ASSERT_EQ(gridlune::testkit::write_stretched_recording(dir / "amg_redbullring.ibt", stretched,
                                                         {20'000, 1'800}),
            "");
  for (const auto& file :
       {dir / "amg_redbullring.ibt", dir / "teamjorge_valid_test_file.ibt", stretched}) {
    for (const std::size_t threads : {1u, 0u}) {
      auto full = scan_laps(file, ScanOptions{.threads = threads});
      auto plain = scan_laps(file, ScanOptions{.threads = threads, .digests = false});
      ASSERT_TRUE(full) << file << ": " << full.error();
      ASSERT_TRUE(plain) << file << ": " << plain.error();
      EXPECT_EQ(plain->source_md5, "") << file;
      ASSERT_FALSE(full->parts.empty()) << file;
      for (const auto& p : plain->parts)
        EXPECT_EQ(p.md5, "") << file << " part " << p.part_index;
      full->source_md5.clear();
      for (auto& p : full->parts)
        p.md5.clear();
      full->split_at.clear();
      plain->split_at.clear();
      EXPECT_EQ(records::to_json(*plain), records::to_json(*full))
          << file << " threads " << threads;
    }
  }
}

} // namespace
} // namespace gridlune::format_ibt
