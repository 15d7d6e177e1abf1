/*
 * Checks that the checked integer operations give an empty optional on overflow and the exact
 * result right up to the limit.
 */
#include "gridlune/support/checked.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace gridlune::support {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(Checked, DetectsOverflow) {
  EXPECT_EQ(checked_add<std::int64_t>(kMax, 1), std::nullopt);
  EXPECT_EQ(checked_sub<std::int64_t>(kMin, 1), std::nullopt);
  // kMax / 2 + 1 is 2^62, and doubling it gives 2^63, one above kMax.
  EXPECT_EQ(checked_mul<std::int64_t>(kMax / 2 + 1, 2), std::nullopt);
  // The first argument is the addend: 1 + kMax * 1. The product still fits; the sum does not.
  EXPECT_EQ(checked_mul_add<std::int64_t>(1, kMax, 1), std::nullopt);
  EXPECT_EQ(checked_add<std::uint64_t>(std::numeric_limits<std::uint64_t>::max(), 1), std::nullopt);
}

TEST(Checked, ExactResultsPass) {
  EXPECT_EQ(checked_add<std::int64_t>(kMax - 1, 1), kMax);
  EXPECT_EQ(checked_mul_add<std::int64_t>(144, 270, 144), 144 + 270 * 144);
  EXPECT_EQ(checked_mul<std::int64_t>(-3, 4), -12);
}

} // namespace
} // namespace gridlune::support
