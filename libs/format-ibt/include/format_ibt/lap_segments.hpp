#pragma once
// Runs of frames that share one value of the Lap channel, and the rule that folds runs too short
// to be a lap into their neighbours.

#include <cstdint>
#include <span>
#include <vector>

namespace gridlune::format_ibt {

// Frames [start, end) that all carry the lap value `lap`.
struct LapSegment {
  std::uint64_t start = 0;
  std::uint64_t end = 0; // exclusive
  std::int32_t lap = 0;

  friend bool operator==(const LapSegment&, const LapSegment&) = default;
};

// Records frame `frame` with lap value `lap`: extends the last segment to frame + 1 when it has
// the same lap, otherwise appends {frame, frame + 1, lap}. Frames come in increasing order.
void push_lap_segment(std::vector<LapSegment>& segments, std::int32_t lap, std::uint64_t frame);

// Folds short segments away and returns the result (the input is not changed). The rule:
// while more than one segment is left, the first segment other than the last whose length
// (end − start, unsigned) is below `min_len` gives its start to the segment after it and is
// removed; then, from the front, a segment with the same lap as its predecessor gives its end to
// the predecessor and is removed; repeat. The last segment is never folded, however short.
//
// Runs in linear time for segments in frame order (each start at or after the previous end, as
// push_lap_segment builds them), so a Lap value that flaps every frame stays cheap.
std::vector<LapSegment> merge_short_segments(std::span<const LapSegment> segments,
                                             std::uint64_t min_len);

// The shortest run kept as a lap at tick rate `tick_rate`: 15 frames when the rate is below 1,
// otherwise a quarter second rounded half away from zero, at least 1 (60 Hz gives 15).
std::uint64_t min_segment_len(std::int32_t tick_rate) noexcept;

} // namespace gridlune::format_ibt
