/*
 * Checks the writing of times as RFC 3339 text, from plain seconds and nanoseconds and from clock
 * time points. A table of cases fixes the exact text for given offsets, while local time is
 * checked only for its shape because its offset depends on the machine.
 */
#include "gridlune/platform/rfc3339.hpp"

#include <gtest/gtest.h>

#include <string>

namespace gridlune::platform {
namespace {

struct Rfc3339Case {
  const char* name;
  // Counted from the Unix epoch in UTC; negative before it.
  std::int64_t seconds;
  // Added forwards even before the epoch: -1 second with 999'000'000 is one millisecond before
  // 1970, written 23:59:59.999.
  std::uint32_t nanoseconds;
  // Seconds east of UTC. The clock time shifts by the full value but the suffix shows only hours
  // and minutes, so -1 turns midnight into 23:59:59 with "-00:00".
  std::int32_t offset;
  const char* text;
};

// 1709989507 is 2024-03-09T13:05:07Z.
constexpr Rfc3339Case kRfc3339Cases[] = {
    {"WholeSecondEastOfUtc", 1709989507, 0, 8 * 3600, "2024-03-09T21:05:07+08:00"},
    {"MillisecondsWestOfUtc", 1709989507, 120'000'000, -5 * 3600 - 1800,
     "2024-03-09T07:35:07.120-05:30"},
    {"Microseconds", 1709989507, 1'500'000, 0, "2024-03-09T13:05:07.001500+00:00"},
    {"Nanoseconds", 1709989507, 700, 0, "2024-03-09T13:05:07.000000700+00:00"},
    {"OffsetCrossesMidnightForward", 1709999999, 0, 14 * 3600, "2024-03-10T05:59:59+14:00"},
    {"OffsetCrossesMidnightBackward", 1709942400, 0, -1, "2024-03-08T23:59:59-00:00"},
    {"Epoch", 0, 0, 0, "1970-01-01T00:00:00+00:00"},
    {"BeforeTheEpoch", -1, 999'000'000, 0, "1969-12-31T23:59:59.999+00:00"},
    {"LeapDay", 951782400, 0, 0, "2000-02-29T00:00:00+00:00"},
    {"FiveDigitYear", 253402300800, 0, 0, "10000-01-01T00:00:00+00:00"},
    {"LastMillisecondOfAnUnsignedCount", 18'446'744'073'709'551, 615'000'000, 0,
     "584556019-04-03T14:25:51.615+00:00"},
};

class Rfc3339Cases : public ::testing::TestWithParam<Rfc3339Case> {};

// The fraction takes 0, 3, 6 or 9 digits, the fewest that lose nothing: 120'000'000 gives .120,
// 1'500'000 gives .001500 and 700 gives .000000700.
TEST_P(Rfc3339Cases, FewestFractionDigitsAndOffset) {
  const Rfc3339Case& c = GetParam();
  EXPECT_EQ(rfc3339_at_offset(c.seconds, c.nanoseconds, c.offset), c.text);
}

INSTANTIATE_TEST_SUITE_P(Forms, Rfc3339Cases, ::testing::ValuesIn(kRfc3339Cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Rfc3339, TimePointsAtAnOffset) {
  using namespace std::chrono;
  // Kept in nanoseconds so that small steps can be added exactly; each use is then cast to the
  // clock's own tick, which differs between systems.
  const sys_time<nanoseconds> t = sys_days{2024y / 3 / 9} + 13h + 5min + 7s;
  EXPECT_EQ(rfc3339_with_offset(time_point_cast<system_clock::duration>(t + 120ms), 3600),
            "2024-03-09T14:05:07.120+01:00");
  // Before a whole second the fraction counts up from the second below.
  EXPECT_EQ(rfc3339_with_offset(time_point_cast<system_clock::duration>(t - 1us), 0),
            "2024-03-09T13:05:06.999999+00:00");
  // Nine digits when the clock counts nanoseconds; a coarser clock drops the 700 ns.
  const std::string with_ns =
      rfc3339_with_offset(time_point_cast<system_clock::duration>(t + 700ns), 0);
  if constexpr (std::ratio_less_equal_v<system_clock::period, std::nano>)
    EXPECT_EQ(with_ns, "2024-03-09T13:05:07.000000700+00:00");
  else
    EXPECT_EQ(with_ns, "2024-03-09T13:05:07+00:00");
}

// The local zone's exact offset is checked through the crash marker's start time (analytics).
TEST(Rfc3339, LocalTimeHasTheShape) {
  const std::string now = rfc3339_local(std::chrono::system_clock::now());
  // Date and time take 19 characters and the offset 6, making 25 without a fraction. Stopping here
  // on a shorter text also keeps the indexes below in range.
  ASSERT_GE(now.size(), 25u) << now;
  EXPECT_EQ(now[10], 'T');
  // Counted from the end, because a fraction of varying length may stand before the offset.
  EXPECT_TRUE(now[now.size() - 6] == '+' || now[now.size() - 6] == '-') << now;
  EXPECT_EQ(now[now.size() - 3], ':') << now;
}

} // namespace
} // namespace gridlune::platform
