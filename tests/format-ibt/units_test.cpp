// Unit conversion: each rule, its order and the substring tests on the unit text.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "format_ibt/units.hpp"

namespace gridlune::format_ibt {
namespace {

// One row of the table: a channel name, its unit text, the input and the exact float expected. The
// name is part of the input because a rule may depend on it before the unit is looked at.
struct Case {
  const char* name;
  const char* unit;
  float in;
  float want;
};

class ConvertUnitsTest : public ::testing::TestWithParam<Case> {};

// "LatAccel_m_s_2": the channel and its unit, other characters as '_'.
std::string case_name(const ::testing::TestParamInfo<Case>& param_info) {
  // GoogleTest accepts just letters, digits and underscores in these names and requires them to be
  // unique. Two rows with the same channel whose units differ only in punctuation would collide.
  std::string out = std::string(param_info.param.name) + "_" +
                    (*param_info.param.unit ? param_info.param.unit : "none");
  for (char& ch : out) {
    // The cast matters because isalnum is undefined for negative char values.
    if (!std::isalnum(static_cast<unsigned char>(ch)))
      ch = '_';
  }
  return out;
}

TEST_P(ConvertUnitsTest, ConvertsOneValue) {
  const Case& c = GetParam();
  // The negated value shares a batch with the original and is later compared with a conversion of
  // its own, so neighbouring elements must not influence a result.
  const std::vector<float> in = {c.in, 0.0f, -c.in};
  const auto out = convert_units(c.name, in, c.unit);
  ASSERT_EQ(out.size(), in.size());
  // The comparison is exact, so expected values repeat the factor and the order of operations
  // instead of a rounded decimal.
  EXPECT_EQ(out[0], c.want) << c.name << " [" << c.unit << "]";
  // Every element is converted by the same rule.
  const auto neg = convert_units(c.name, std::vector<float>{-c.in}, c.unit);
  EXPECT_EQ(out[2], neg[0]);
}

// Evaluated left to right in float: 212 - 32 = 180, times 5 is 900, divided by 9 is 100.
constexpr float kF2C212 = (212.0f + -32.0f) * 5.0f / 9.0f;

// Names are matched before units: YawRate in rad/s stays 1, while Other in rad/s becomes 57.29578.
// Among the unit tests, m/s^2 has to be tried before m/s, which it contains; otherwise 1 would
// become 3.6 instead of 0.10197162. Unit text is case-sensitive, so "f" and "RAD" convert nothing,
// yet "press" in a channel name is found in any case.
INSTANTIATE_TEST_SUITE_P(
    Rules, ConvertUnitsTest,
    ::testing::Values(
        // Fahrenheit temperatures, with and without a wheel suffix.
        Case{"OilTemp", "F", 212.0f, 100.0f}, Case{"OilTemp", "C", 212.0f, 212.0f},
        Case{"OilTemp", "degF", 212.0f, kF2C212}, Case{"LFtempCL", "F", 212.0f, 100.0f},
        Case{"RRtempR", "F", 32.0f, 0.0f}, Case{"BrakeTemp_RR", "F", 212.0f, 100.0f},
        Case{"TrackTempCrew", "F", 212.0f, 100.0f}, Case{"WaterTemp", "f", 212.0f, 212.0f},
        Case{"OilTemp_XX", "F", 212.0f, 212.0f}, // unknown suffix: no temperature channel
        Case{"LFtempX", "F", 212.0f, 212.0f},
        // Exact names.
        Case{"SteeringWheelAngle", "rad", 1.0f, 1.0f}, Case{"Yaw", "rad", 1.0f, 1.0f},
        Case{"YawRate", "rad/s", 1.0f, 1.0f}, Case{"LFshockVel", "m/s", 2.0f, 2.0f},
        Case{"CFSRrideHeight", "m", 0.05f, 0.05f}, Case{"BrakeTemp_LF", "C", 80.0f, 80.0f},
        Case{"Throttle", "%", 0.5f, 50.0f}, Case{"LapDistPct", "%", 0.25f, 25.0f},
        Case{"EnergyERSBatteryPct", "%", 0.5f, 50.0f},
        Case{"LatAccel", "m/s^2", 9.80665f, 9.80665f * 0.10197162f},
        Case{"LongAccel", "anything", 1.0f, 0.10197162f},
        Case{"VertAccel", "", 2.0f, 2.0f * 0.10197162f},
        Case{"AirPressure", "Pa", 101325.0f, 101325.0f * 0.01f},
        Case{"Speed", "km/h", 10.0f, 36.0f}, Case{"Speed", "m/s", 10.0f, 10.0f},
        Case{"LFspeed", "", 10.0f, 36.0f}, Case{"LFpressure", "psi", 10.0f, 10.0f * 6.8947568f},
        Case{"LFpressure", "kPa", 150.0f, 150.0f}, Case{"RRcoldPressure", "psi", 1.0f, 6.8947568f},
        // By unit text.
        Case{"Other", "rad", 1.0f, 57.29578f}, Case{"Other", "rad/s", 1.0f, 57.29578f},
        Case{"Other", "m/s^2", 1.0f, 0.10197162f}, Case{"Other", "m/s", 10.0f, 36.0f},
        Case{"FuelPress", "kPa", 300.0f, 300.0f}, Case{"OilPressure", "Pa", 5.0f, 5.0f},
        Case{"ManifoldPRESSURE", "Pa", 5.0f, 5.0f}, Case{"Other", "Pa", 500.0f, 5.0f},
        Case{"Other", "kPa", 500.0f, 5.0f}, Case{"Other", "C", 40.0f, 40.0f},
        Case{"Other", "", 40.0f, 40.0f}, Case{"Other", "RAD", 1.0f, 1.0f}),
    case_name);

TEST(ConvertUnitsEdgeTest, EmptyInputGivesEmptyOutput) {
  // No elements means no output, even for a channel and unit that have a rule.
  EXPECT_TRUE(convert_units("Speed", {}, "m/s").empty());
}

} // namespace
} // namespace gridlune::format_ibt
