#include "gridlune/support/saturating.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace gridlune::support {
namespace {

TEST(SaturatingCast, ClampsNanAndInfinities) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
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
  for (const Case c : {Case{1.9, 1}, Case{-1.9, -1}, Case{0.0, 0}, Case{-0.0, 0},
                       Case{2147483646.9, 2147483646}}) {
    EXPECT_EQ(saturating_cast<std::int32_t>(c.in), c.out) << c.in;
  }
}

}  // namespace
}  // namespace gridlune::support
