#include "format_ibt/lap_segments.hpp"

#include <cmath>

#include "format_ibt/ibt_file.hpp"

namespace gridlune::format_ibt {

void push_lap_segment(std::vector<LapSegment>& segments, std::int32_t lap, std::uint64_t frame) {
  if (!segments.empty() && segments.back().lap == lap) {
    segments.back().end = frame + 1;
    return;
  }
  segments.push_back({frame, frame + 1, lap});
}

namespace {

bool is_short(const LapSegment& s, std::uint64_t min_len) {
  return s.end - s.start < min_len;
}

} // namespace

// Equivalent to the fold-and-restart rule of the header, in one pass. Why it is the same:
// - Before the first fold nothing changes, so when no non-last segment is short the input comes
//   back as is (equal neighbours included). The first fold is followed by a coalescing pass over
//   the whole list; done here explicitly.
// - After that pass no two neighbours share a lap. A fold only grows segments, so every segment
//   before the fold point stays long and the next "first short segment" is at or after it. A
//   fold can make the grown segment equal in lap to the one before it (coalesce once); it can't
//   equal the one after it, because the two were neighbours with different laps before.
// So a left-to-right pass with a stack of settled (long) segments reproduces the rule.
std::vector<LapSegment> merge_short_segments(std::span<const LapSegment> segments,
                                             std::uint64_t min_len) {
  std::vector<LapSegment> in(segments.begin(), segments.end());
  if (in.size() <= 1)
    return in;

  std::size_t first_short = in.size();
  for (std::size_t i = 0; i + 1 < in.size(); ++i) {
    if (is_short(in[i], min_len)) {
      first_short = i;
      break;
    }
  }
  if (first_short == in.size())
    return in;

  // The first fold, then coalescing over the whole list.
  in[first_short + 1].start = in[first_short].start;
  std::vector<LapSegment> coalesced;
  coalesced.reserve(in.size() - 1);
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (i == first_short)
      continue;
    if (!coalesced.empty() && coalesced.back().lap == in[i].lap) {
      coalesced.back().end = in[i].end;
    } else {
      coalesced.push_back(in[i]);
    }
  }

  std::vector<LapSegment> out;
  out.reserve(coalesced.size());
  std::size_t p = 0;
  LapSegment pending = coalesced[0];
  for (;;) {
    const bool last = p + 1 == coalesced.size();
    if (last) {
      out.push_back(pending);
      break;
    }
    if (!is_short(pending, min_len)) {
      out.push_back(pending);
      pending = coalesced[++p];
      continue;
    }
    // Fold the short segment into its successor.
    LapSegment next = coalesced[++p];
    next.start = pending.start;
    if (!out.empty() && out.back().lap == next.lap) {
      out.back().end = next.end;
      if (p + 1 == coalesced.size())
        break; // the grown settled segment is the last one
      pending = coalesced[++p];
    } else {
      pending = next;
    }
  }
  return out;
}

std::uint64_t min_segment_len(std::int32_t tick_rate) noexcept {
  const double len = std::round(0.25 * static_cast<double>(effective_tick_rate(tick_rate)));
  return len < 1.0 ? 1 : static_cast<std::uint64_t>(len);
}

} // namespace gridlune::format_ibt
