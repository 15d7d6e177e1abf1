/*
 * Tests conversion of floating-point values to integers that clamps instead of overflowing, where
 * a plain cast would be undefined. saturating_cast drops the fraction, round_half_away rounds but
 * stays in floating point, and saturating_round must agree with the one applied after the other.
 * The cases gather at type limits and just below one half, where simple formulas go wrong.
 */
#include "gridlune/support/saturating.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace gridlune::support {
namespace {

TEST(SaturatingCast, ClampsNanAndInfinities) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN has no nearest integer; it gives 0, not a limit.
  EXPECT_EQ(saturating_cast<std::int32_t>(nan), 0);
  EXPECT_EQ(saturating_cast<std::int32_t>(inf), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(saturating_cast<std::int32_t>(-inf), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(saturating_cast<std::uint8_t>(-1.5f), 0);
  EXPECT_EQ(saturating_cast<std::uint8_t>(300.0f), 255);
  EXPECT_EQ(saturating_cast<std::int16_t>(40000.0), 32767);
  EXPECT_EQ(saturating_cast<std::uint64_t>(1e30), std::numeric_limits<std::uint64_t>::max());
  // 2^63 is just out of range of int64 and must not wrap to the minimum.
  EXPECT_EQ(saturating_cast<std::int64_t>(9223372036854775808.0),
            std::numeric_limits<std::int64_t>::max());
}

TEST(SaturatingCast, TruncatesTowardZero) {
  struct Case {
    double in;
    std::int32_t out;
  };
  // 2147483646.9 lies below the int32 maximum, so it must be truncated to 2147483646 and not
  // clamped to 2147483647.
  for (const Case c : {Case{1.9, 1}, Case{-1.9, -1}, Case{0.0, 0}, Case{-0.0, 0},
                       Case{2147483646.9, 2147483646}}) {
    EXPECT_EQ(saturating_cast<std::int32_t>(c.in), c.out) << c.in;
  }
}

TEST(SaturatingRound, HalvesAwayFromZeroThenSaturates) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double in;
    std::int32_t out32;
    std::int16_t out16;
  };
  // Adding 0.5 to 0.49999999999999994 gives exactly 1.0 in double arithmetic, so rounding by
  // floor(x + 0.5) would return 1 here. -32768.6 rounds to -32769, which fits 32 bits but is
  // clamped to -32768 in 16. The int32 minimum is written as a subtraction because 2147483648 does
  // not fit an int literal.
  const Case cases[] = {
      {2.5, 3, 3},
      {-2.5, -3, -3},
      {2.4999999999999996, 2, 2},
      {-0.4, 0, 0},
      {0.49999999999999994, 0, 0},
      {32'766.5, 32'767, 32'767},
      {-32'768.6, -32'769, -32'768},
      {2'147'483'646.5, 2'147'483'647, 32'767},
      {2'147'483'647.4, 2'147'483'647, 32'767},
      {-2'147'483'648.4, -2'147'483'647 - 1, -32'768},
      {1e300, 2'147'483'647, 32'767},
      {-inf, -2'147'483'647 - 1, -32'768},
      {inf, 2'147'483'647, 32'767},
      {nan, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(saturating_round<std::int32_t>(c.in), c.out32) << c.in;
    EXPECT_EQ(saturating_round<std::int16_t>(c.in), c.out16) << c.in;
    // The same as rounding first and saturating after.
    EXPECT_EQ(saturating_round<std::int32_t>(c.in),
              saturating_cast<std::int32_t>(round_half_away(c.in)));
  }
  EXPECT_EQ(saturating_round<std::uint8_t>(-0.6), 0);
  EXPECT_EQ(saturating_round<std::uint8_t>(254.5f), 255);
  EXPECT_EQ(saturating_round<std::int64_t>(-2.5), -3);
  EXPECT_EQ(saturating_round<std::int64_t>(1e300), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(saturating_round<std::int64_t>(0.49999999999999994), 0);
  // The magnitude is 2^52 - 0.5; from 2^52 on, doubles have no fraction. The half goes away from
  // zero, to -2^52.
  EXPECT_EQ(saturating_round<std::int64_t>(-4'503'599'627'370'495.5), -4'503'599'627'370'496);
}

// The same results as a correct std::round on every system (the Windows C library's differs
// just below one half).
TEST(RoundHalfAway, MatchesTheStandardDefinition) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double in;
    double out;
  };
  const Case cases[] = {
      {0.5, 1.0},
      {-0.5, -1.0},
      {2.5, 3.0},
      {-2.5, -3.0},
      {0.49999999999999994, 0.0},
      {-0.49999999999999994, -0.0},
      {1.4999999999999998, 1.0},
      {4'503'599'627'370'495.5, 4'503'599'627'370'496.0}, // the last value with a half
      {4'503'599'627'370'497.0, 4'503'599'627'370'497.0},
      {1e300, 1e300},
      {-inf, -inf},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(round_half_away(c.in), c.out) << c.in;
    // -0.0 equals 0.0 in the comparison above, so the sign needs a check of its own.
    EXPECT_EQ(std::signbit(round_half_away(c.in)), std::signbit(c.out)) << c.in;
  }
  EXPECT_TRUE(std::isnan(round_half_away(std::numeric_limits<double>::quiet_NaN())));
  EXPECT_TRUE(std::signbit(round_half_away(-0.4)));
  // This is the largest float below one half; adding 0.5f to it would round up to 1.
  EXPECT_EQ(round_half_away(0.49999997f), 0.0f);
  EXPECT_EQ(round_half_away(-8'388'607.5f), -8'388'608.0f);
  // 16777217 is 2^24 + 1, which a float cannot hold, so a double passed through float on the way
  // would come back changed.
  EXPECT_EQ(round_half_away(16'777'217.0), 16'777'217.0);
  // This keeps the function usable in constant expressions: the build fails if it stops being
  // constexpr.
  static_assert(round_half_away(2.5) == 3.0);
}

} // namespace
} // namespace gridlune::support
