// Lap labels and the file-name part of path texts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "gridlune/core/ibt/file_name.hpp"
#include "gridlune/core/ibt/lap_label.hpp"

namespace gridlune::core::ibt {
namespace {

TEST(LapLabel, Cases) {
  struct Case {
    std::int32_t lap;
    double seconds;
    const char* want;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {2, 83.456, "Lap 3 \u00b7 1:23.456"},
      {0, 9.05, "Lap 1 \u00b7 0:09.050"},
      {4, 59.9996, "Lap 5 \u00b7 1:00.000"}, // 1000 ms carries into s, 60 s into m
      {0, 0.0, "Lap 1 \u00b7 0:00.000"},
      {0, 61.9996, "Lap 1 \u00b7 1:02.000"},
      {-1, 5.0, "Lap 0 \u00b7 0:05.000"},
      {0, 3600.5, "Lap 1 \u00b7 60:00.500"},
      {0, nan, "Lap 1 \u00b7 0:00.000"},
      // floor(-1.5) = -2: seconds keep the sign of the floor, ms from the fraction 0.5.
      {0, -1.5, "Lap 1 \u00b7 -1:-2.500"},
      {2147483647, 1.0, "Lap 2147483648 \u00b7 0:01.000"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(lap_label(c.lap, c.seconds), c.want) << c.seconds;
  // Out-of-range durations saturate instead of failing.
  EXPECT_NO_FATAL_FAILURE(lap_label(0, 1e300));
  EXPECT_NO_FATAL_FAILURE(lap_label(0, -std::numeric_limits<double>::infinity()));
}

TEST(FileNameString, Cases) {
  struct Case {
    const char* path;
    const char* want;
  };
  const Case cases[] = {
      {R"(C:\Users\me\Documents\iRacing\telemetry\car_track.ibt)", "car_track.ibt"},
      {"/home/me/telemetry/a.ibt", "a.ibt"},
      {R"(C:\dir/mixed\file.ibt)", "file.ibt"},
      {"3f2a9c0d1e", "3f2a9c0d1e"}, // an interface key
      {R"(local-split:C:\t\run.ibt:4)", "run.ibt:4"},
      {"local-split:/t/run.ibt:4", "run.ibt:4"},
      {"", ""},
      {"C:", ""},
      {R"(C:\)", ""},
      {"C:file.ibt", "file.ibt"},
      {"/", ""},
      {R"(dir\sub\)", "sub"},
      {"dir/sub/.", "sub"},
      {"dir/..", ""},
      {R"(\\server\share)", ""},
      {R"(\\server\share\x.ibt)", "x.ibt"},
      {R"(\\?\C:\x\y.ibt)", "y.ibt"},
      {R"(\\?\UNC\server\share)", ""},
      {R"(\\?\UNC\server\share\z.ibt)", "z.ibt"},
      {R"(\\.\COM1)", ""},
      {"ab:c", "ab:c"}, // two letters before the colon: no drive prefix
  };
  for (const auto& c : cases)
    EXPECT_EQ(file_name_string(c.path), c.want) << c.path;
}

} // namespace
} // namespace gridlune::core::ibt
