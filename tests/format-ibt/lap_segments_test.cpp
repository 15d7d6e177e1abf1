// Lap segments: building them frame by frame and folding short ones.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "format_ibt/lap_segments.hpp"

namespace gridlune::format_ibt {
namespace {

// The folding rule exactly as written, restart from the front after every fold. Quadratic; the
// library's single-pass version must give the same result.
std::vector<LapSegment> merge_as_written(std::vector<LapSegment> segs, std::uint64_t min_len) {
  while (segs.size() > 1) {
    std::size_t found = segs.size();
    for (std::size_t i = 0; i + 1 < segs.size(); ++i) {
      if (segs[i].end - segs[i].start < min_len) {
        found = i;
        break;
      }
    }
    if (found == segs.size())
      break;
    segs[found + 1].start = segs[found].start;
    segs.erase(segs.begin() + static_cast<std::ptrdiff_t>(found));
    std::size_t j = 1;
    while (j < segs.size()) {
      if (segs[j].lap == segs[j - 1].lap) {
        segs[j - 1].end = segs[j].end;
        segs.erase(segs.begin() + static_cast<std::ptrdiff_t>(j));
      } else {
        ++j;
      }
    }
  }
  return segs;
}

// Runs of (lap, length) laid end to end through push_lap_segment.
std::vector<LapSegment> from_runs(const std::vector<std::pair<std::int32_t, std::uint64_t>>& runs) {
  std::vector<LapSegment> segs;
  std::uint64_t frame = 0;
  for (const auto& [lap, len] : runs) {
    for (std::uint64_t i = 0; i < len; ++i)
      push_lap_segment(segs, lap, frame++);
  }
  return segs;
}

TEST(LapSegments, PushExtendsOrAppends) {
  std::vector<LapSegment> segs;
  push_lap_segment(segs, 3, 0);
  push_lap_segment(segs, 3, 1);
  push_lap_segment(segs, 4, 2);
  push_lap_segment(segs, 3, 3);
  EXPECT_EQ(segs, (std::vector<LapSegment>{{0, 2, 3}, {2, 3, 4}, {3, 4, 3}}));
}

TEST(LapSegments, MinLength) {
  struct Case {
    std::int32_t tick_rate;
    std::uint64_t min_len;
  };
  for (const Case c : {Case{-5, 15}, Case{0, 15}, Case{1, 1}, Case{2, 1}, Case{6, 2}, Case{10, 3},
                       Case{60, 15}, Case{360, 90}, Case{2147483647, 536870912}}) {
    EXPECT_EQ(min_segment_len(c.tick_rate), c.min_len) << c.tick_rate;
  }
}

TEST(LapSegments, MergeCases) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::int32_t, std::uint64_t>> runs;
    std::uint64_t min_len;
    std::vector<LapSegment> want;
  };
  const Case cases[] = {
      {"short run absorbed by the run after it",
       {{3, 600}, {7, 5}, {4, 595}},
       15,
       {{0, 600, 3}, {600, 1200, 4}}},
      {"short run between equal laps joins them",
       {{3, 600}, {4, 10}, {3, 590}},
       15,
       {{0, 1200, 3}}},
      {"final short run stays its own part",
       {{1, 600}, {2, 600}, {3, 3}},
       15,
       {{0, 600, 1}, {600, 1200, 2}, {1200, 1203, 3}}},
      {"min length 1 folds nothing",
       {{1, 1}, {2, 1}, {1, 1}},
       1,
       {{0, 1, 1}, {1, 2, 2}, {2, 3, 1}}},
      {"short first run folds into the second", {{0, 5}, {1, 100}}, 15, {{0, 105, 1}}},
      {"chain of short runs ends in the last", {{1, 2}, {2, 2}, {3, 2}}, 15, {{0, 6, 3}}},
      {"single segment unchanged", {{5, 3}}, 15, {{0, 3, 5}}},
  };
  for (const auto& c : cases) {
    const auto segs = from_runs(c.runs);
    EXPECT_EQ(merge_short_segments(segs, c.min_len), c.want) << c.what;
    EXPECT_EQ(merge_as_written(segs, c.min_len), c.want) << c.what << " (rule as written)";
  }
  EXPECT_TRUE(merge_short_segments({}, 15).empty());
}

TEST(LapSegments, NoShortSegmentKeepsEqualNeighbours) {
  // Only a fold triggers coalescing: a list without short segments comes back unchanged.
  const std::vector<LapSegment> segs = {{0, 20, 1}, {20, 40, 1}, {40, 45, 2}};
  EXPECT_EQ(merge_short_segments(segs, 15), segs);
  EXPECT_EQ(merge_as_written(segs, 15), segs);
}

TEST(LapSegments, MatchesTheRuleAsWrittenOnRandomLists) {
  std::mt19937_64 rng(12345);
  for (int round = 0; round < 3000; ++round) {
    const int n = static_cast<int>(rng() % 40);
    const int laps = 1 + static_cast<int>(rng() % 4);
    std::vector<LapSegment> segs;
    std::uint64_t frame = 0;
    for (int i = 0; i < n; ++i) {
      const std::uint64_t len = 1 + rng() % 25;
      // Hand-built lists may hold equal neighbours; push_lap_segment never does.
      segs.push_back({frame, frame + len, static_cast<std::int32_t>(rng() % laps)});
      frame += len;
    }
    const std::uint64_t min_len = rng() % 20;
    ASSERT_EQ(merge_short_segments(segs, min_len), merge_as_written(segs, min_len))
        << "round " << round;
  }
}

TEST(LapSegments, LapFlappingEveryFrameStaysLinear) {
  // 400k one-frame segments alternating between two laps: a quadratic fold would not finish.
  constexpr std::uint64_t kFrames = 400000;
  std::vector<LapSegment> segs;
  for (std::uint64_t f = 0; f < kFrames; ++f)
    push_lap_segment(segs, static_cast<int>(f % 2), f);
  ASSERT_EQ(segs.size(), kFrames);
  const auto merged = merge_short_segments(segs, 15);
  // The folds sweep everything into one segment, except the last frame, which is never folded.
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0].start, 0u);
  EXPECT_EQ(merged[0].end, kFrames - 1);
  EXPECT_EQ(merged[1], (LapSegment{kFrames - 1, kFrames, 1}));
  // Cross-check a prefix small enough for the rule as written.
  const std::vector<LapSegment> head(segs.begin(), segs.begin() + 2000);
  EXPECT_EQ(merge_short_segments(head, 15), merge_as_written(head, 15));
}

} // namespace
} // namespace gridlune::format_ibt
