// Chart, channel-table and conversion replies: exact texts.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "gridlune/records/chart.hpp"

namespace gridlune::records {
namespace {

TEST(ChartRecords, ChartSeriesWritesNullForPointsItDoesNotCover) {
  const double nan = std::nan("");
  ChartSeries s{"spa.ibt",          "Lap 3",           "TimeDelta",       "spa.ibt \xC2\xB7 Lap 3",
                {0.0, 50.0, 100.0}, {nan, -0.25, nan}, {0.0, 45.5, 91.0}, {0.0, 50.0, 100.0}};
  EXPECT_EQ(*s.to_json(), R"({"fileName":"spa.ibt","lapText":"Lap 3","channelName":"TimeDelta",)"
                          R"("title":"spa.ibt · Lap 3","x":[0.0,50.0,100.0],"y":[null,-0.25,null],)"
                          R"("time":[0.0,45.5,91.0],"pct":[0.0,50.0,100.0]})");
  // An empty series still writes every key, with empty arrays instead of null, so a consumer need
  // not test for absent members.
  EXPECT_EQ(*ChartSeries{}.to_json(),
            R"({"fileName":"","lapText":"","channelName":"","title":"","x":[],"y":[],)"
            R"("time":[],"pct":[]})");
  // A 32-bit channel value widened to 64 bits keeps the digits of the widened number.
  ChartSeries widened;
  widened.y.push_back(static_cast<double>(0.1f));
  // Shortest formatting as a 32-bit float would give 0.1; the widened value is a different 64-bit
  // number and needs all these digits to read back the same.
  EXPECT_EQ(*widened.to_json(), R"({"fileName":"","lapText":"","channelName":"","title":"","x":[],)"
                                R"("y":[0.10000000149011612],"time":[],"pct":[]})");
}

TEST(ChartRecords, TrackSections) {
  // The open end of the second section is NaN and has to appear as null next to an ordinary start
  // time.
  const TrackSection sections[] = {{0.0, 12.5, false, "Str0-1"},
                                   {12.5, std::nan(""), true, "Turn1"}};
  EXPECT_EQ(TrackSection::list_to_json(sections),
            R"([{"startTime":0.0,"endTime":12.5,"isTurn":false,"name":"Str0-1"},)"
            R"({"startTime":12.5,"endTime":null,"isTurn":true,"name":"Turn1"}])");
  EXPECT_EQ(TrackSection::list_to_json({}), "[]");
}

TEST(ChartRecords, ChannelTable) {
  // The comparison covers the whole text, so the order of the channels and of their keys is fixed
  // as well. A channel without a unit writes an empty string, not null.
  EXPECT_EQ(
      ChannelOption::list_to_json(),
      R"([{"varName":"Speed","displayName":"Speed","unit":"km/h","isTrackMap":false,"primaryColor":"#FF9800"},)"
      R"({"varName":"TrackMap","displayName":"Track Map","unit":"","isTrackMap":true,"primaryColor":"#4CAF50"},)"
      R"({"varName":"RPM","displayName":"Engine RPM","unit":"rpm","isTrackMap":false,"primaryColor":"#9C27B0"},)"
      R"({"varName":"Throttle","displayName":"Throttle","unit":"%","isTrackMap":false,"primaryColor":"#4CAF50"},)"
      R"({"varName":"Brake","displayName":"Brake","unit":"%","isTrackMap":false,"primaryColor":"#F44336"},)"
      R"({"varName":"SteeringWheelAngle","displayName":"Steering Wheel Angle","unit":"rad","isTrackMap":false,"primaryColor":"#2196F3"},)"
      R"({"varName":"Gear","displayName":"Gear","unit":"","isTrackMap":false,"primaryColor":"#FFEB3B"},)"
      R"({"varName":"BrakeABSactive","displayName":"ABS","unit":"","isTrackMap":false,"primaryColor":"#00BCD4"},)"
      R"({"varName":"dcTractionControlToggle","displayName":"TC","unit":"","isTrackMap":false,"primaryColor":"#E91E63"}])");
  // Adding a channel means changing both this count and the text above.
  EXPECT_EQ(channel_options().size(), 9u);
}

TEST(ChartRecords, ConvertResult) {
  // Each path holds single backslashes in memory; the raw string shows them doubled because JSON
  // escapes them. The extra parentheses keep the commas inside the braces from splitting the
  // macro's arguments.
  EXPECT_EQ(*(ConvertResult{"C:\\t\\a.ibt", "C:\\t\\a.ld", 1000, 365, 365000}.to_json()),
            R"({"ibtPath":"C:\\t\\a.ibt","ldPath":"C:\\t\\a.ld","frameCount":1000,)"
            R"("channelCount":365,"sampleCount":365000})");
  EXPECT_EQ(*ConvertResult{}.to_json(),
            R"({"ibtPath":"","ldPath":"","frameCount":0,"channelCount":0,"sampleCount":0})");
}

} // namespace
} // namespace gridlune::records
