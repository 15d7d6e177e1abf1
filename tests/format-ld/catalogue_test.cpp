/*
 * Guards the table of channels and the table of aliases against accidental edits. Entries are
 * looked up by name and occurrence through position_of, because names and ids can both repeat. The
 * tests go from the shape of the whole table (order, text widths, encodings, id range) to selected
 * entries with their exact values, then to the aliases. The last one checks that the number of
 * decimals leaves enough room in the stored integer. A deliberate change to the catalogue will
 * usually need the counts and lists here changed with it.
 */
#include "format_ld/catalogue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>

#include "catalogue_position.hpp"

namespace gridlune::format_ld {
namespace {

const LdChannelSpec& at(std::size_t position) {
  return LD_CHANNEL_CATALOGUE.at(position);
}

using test::position_of;

TEST(LdCatalogue, IsSortedWithTheKnownDuplicates) {
  // Asserted because the fixed positions below, up to 364, make sense only for a table of this
  // size.
  ASSERT_EQ(LD_CHANNEL_CATALOGUE.size(), 365u);
  std::map<std::string_view, int> seen;
  for (std::size_t i = 0; i < LD_CHANNEL_CATALOGUE.size(); ++i) {
    const auto& e = LD_CHANNEL_CATALOGUE[i];
    if (i > 0) {
      // Equal neighbours are allowed, since four names occur twice. The comparison goes by bytes
      // and puts capitals before small letters, which is why a name starting with a small d comes
      // last.
      EXPECT_LE(LD_CHANNEL_CATALOGUE[i - 1].name, e.name) << i;
    }
    EXPECT_LE(e.name.size(), 32u) << e.name;
    EXPECT_LE(e.unit.size(), 8u) << e.name;
    EXPECT_LE(e.decimals, 8) << e.name;
    ++seen[e.name];
  }
  std::set<std::string_view> twice;
  for (const auto& [name, count] : seen) {
    if (count > 1)
      twice.insert(name);
  }
  // Comparing the whole set catches a new duplicate as well as the loss of a known one.
  EXPECT_EQ(twice, (std::set<std::string_view>{"Gear", "VelocityX", "VelocityY", "VelocityZ"}));
  // Sorting puts equal names next to each other, so the second Gear follows directly at 57.
  EXPECT_EQ(position_of("Gear", 0), 56u);
  EXPECT_EQ(position_of("Gear", 1), 57u);
  EXPECT_EQ(at(0).name, "Air Pressure - Manifold");
  EXPECT_EQ(at(364).name, "dpWindshieldTearoff");
}

TEST(LdCatalogue, EncodingsByKindSizeAndRate) {
  // Counts the channels per combination of kind, size and rate, so a change to any of the three in
  // a single entry moves it to another group and fails the comparison.
  std::map<std::tuple<int, int, int>, int> groups;
  std::set<std::string_view> sixteen_bit;
  for (const auto& e : LD_CHANNEL_CATALOGUE) {
    ++groups[{e.kind, e.size, e.rate}];
    if (e.kind == 3) {
      sixteen_bit.insert(e.name);
      // Kind 3 implies two bytes, but not the other way round: the one channel in the group {0, 2,
      // 5} has two bytes as well.
      EXPECT_EQ(e.size, 2);
    }
    if (e.kind == 3 || e.kind == 0) {
      // Kinds 0 and 3 carry whole numbers here, so a scaling by decimals would be a mistake in the
      // entry.
      EXPECT_EQ(e.decimals, 0) << e.name;
    }
  }
  // The counts add up to the size of the table: 295 + 61 + 1 + 1 + 1 + 6 = 365. Adding a channel
  // means raising one of them and the size asserted in the first test.
  const std::map<std::tuple<int, int, int>, int> expected = {{{5, 4, 60}, 295}, {{3, 2, 60}, 61},
                                                             {{0, 2, 5}, 1},    {{5, 4, 360}, 1},
                                                             {{5, 4, 0}, 1},    {{0, 5, 1}, 6}};
  EXPECT_EQ(groups, expected);
  // Holds 60 names although the group of kind 3 counts 61 entries, because Gear occurs twice and a
  // set keeps it once. The names must match the catalogue letter for letter,
  // LapDeltaToSessionLastlLap_OK included.
  const std::set<std::string_view> listed = {"BrakeABSactive",
                                             "EngineWarnings",
                                             "EnterExitReset",
                                             "FrontTireSetsAvailable",
                                             "FrontTireSetsUsed",
                                             "Gear",
                                             "IsOnTrack",
                                             "IsOnTrackCar",
                                             "LFTiresAvailable",
                                             "LFTiresUsed",
                                             "LRTiresAvailable",
                                             "LRTiresUsed",
                                             "Lap",
                                             "Lap Number",
                                             "LapBestLap",
                                             "LapCompleted",
                                             "LapDeltaToBestLap_OK",
                                             "LapDeltaToOptimalLap_OK",
                                             "LapDeltaToSessionBestLap_OK",
                                             "LapDeltaToSessionLastlLap_OK",
                                             "LapDeltaToSessionOptimalLap_OK",
                                             "Latitude Degrees",
                                             "Latitude Minutes",
                                             "LeftTireSetsAvailable",
                                             "LeftTireSetsUsed",
                                             "Longitude Degrees",
                                             "Longitude Minutes",
                                             "PaceMode",
                                             "PitSvFlags",
                                             "PitsOpen",
                                             "PlayerCarClass",
                                             "PlayerCarClassPosition",
                                             "PlayerCarDriverIncidentCount",
                                             "PlayerCarIdx",
                                             "PlayerCarMyIncidentCount",
                                             "PlayerCarPosition",
                                             "PlayerCarTeamIncidentCount",
                                             "PlayerIncidents",
                                             "PlayerTrackSurface",
                                             "PlayerTrackSurfaceMaterial",
                                             "RFTiresAvailable",
                                             "RFTiresUsed",
                                             "RRTiresAvailable",
                                             "RRTiresUsed",
                                             "RearTireSetsAvailable",
                                             "RearTireSetsUsed",
                                             "RightTireSetsAvailable",
                                             "RightTireSetsUsed",
                                             "SessionLapsRemain",
                                             "SessionLapsRemainEx",
                                             "SessionLapsTotal",
                                             "SessionNum",
                                             "SessionState",
                                             "SessionUniqueID",
                                             "Shifter",
                                             "Skies",
                                             "SteeringWheelUseLinear",
                                             "TireSetsAvailable",
                                             "TireSetsUsed",
                                             "TrackWetness"};
  EXPECT_EQ(sixteen_bit, listed);
}

// One expected entry. The defaults are the encoding of the largest group, 295 channels with kind
// 5, 4 bytes and rate 60, so a row spells these values out only where it differs, as Beacon does
// with 0, 2, 5.
struct Telling {
  std::string_view name;
  // Tells entries of the same name apart, counted from 0 in table order.
  int occurrence;
  std::string_view unit;
  // 0 means that the id is not compared for this row.
  int id;
  int decimals;
  int kind = 5;
  int size = 4;
  int rate = 60;
};

TEST(LdCatalogue, EntriesNamedInTheAnalysisSoftwaresStyle) {
  // Ids are no key to the table. Tyre Pres RL and the first VelocityX, VelocityY and VelocityZ
  // share 4162, and Gyro - Roll Velocity shares 7411 with Gyro Roll Angle. For a repeated name the
  // order counts as well: the first Gear has the id 124, the second 10059. Units such as irsdk_En
  // are exactly 8 bytes long, the widest the table allows, and two channels can show the same one,
  // as PitSvFlags and PlayerCarPitSvStatus do.
  const Telling rows[] = {
      {"Engine RPM", 0, "rpm", 1, 5},
      {"Throttle Position", 0, "%", 2, 6},
      {"Air Pressure - Manifold", 0, "bar", 3, 8},
      {"Engine Temp", 0, "C", 5, 7},
      {"Fuel Pressure", 0, "bar", 12, 8},
      {"Eng Oil Temp", 0, "C", 13, 6},
      {"Eng Oil Press", 0, "bar", 14, 8},
      {"G Force Lat", 0, "G", 15, 8},
      {"G Force Long", 0, "G", 16, 8},
      {"G Force Vert", 0, "G", 28, 8},
      {"Battery Voltage", 0, "V", 26, 7},
      {"Beacon", 0, "", 110, 0, 0, 2, 5},
      {"Ground Speed", 0, "m/s", 121, 7},
      {"Gear", 0, "", 124, 0, 3, 2},
      {"Gear", 1, "", 10'059, 0, 3, 2},
      {"Lap Distance", 0, "m", 125, 5},
      {"Wheel Speed FL", 0, "m/s", 170, 7},
      {"Wheel Speed RR", 0, "m/s", 173, 7},
      {"Eng Coolant Level", 0, "l", 190, 7},
      {"Susp Pos FL", 0, "m", 2'009, 8},
      {"Susp Pos RR", 0, "m", 2'012, 8},
      {"Latitude Degrees", 0, "", 2'068, 0, 3, 2},
      {"Latitude Minutes", 0, "", 2'069, 0, 3, 2},
      {"Latitude Minute - fraction", 0, "", 2'070, 7},
      {"Longitude Degrees", 0, "", 2'071, 0, 3, 2},
      {"Longitude Minutes", 0, "", 2'072, 0, 3, 2},
      {"Longitude Minute - fraction", 0, "", 2'073, 7},
      {"Gyro - Roll Angle", 0, "rad", 3'720, 8},
      {"Gyro - Pitch Angle", 0, "rad", 3'721, 8},
      {"Gyro - Yaw Angle", 0, "rad", 3'722, 8},
      {"Ride Height Center", 0, "", 3'801, 0, 0, 5, 1},
      {"Ride Height Rear", 0, "", 3'802, 0, 0, 5, 1},
      {"Ride Height FL", 0, "m", 3'803, 8},
      {"Ride Height RR", 0, "m", 3'806, 8},
      {"Brake Pedal Position", 0, "%", 3'911, 6},
      {"Tyre Temp FL Inner", 0, "C", 4'101, 7},
      {"Tyre Temp FL Centre", 0, "C", 4'102, 7},
      {"Tyre Temp FL Outer", 0, "C", 4'103, 7},
      {"Tyre Temp FR Inner", 0, "C", 4'111, 7},
      {"Tyre Temp RL Centre", 0, "C", 4'122, 7},
      {"Tyre Temp RR Outer", 0, "C", 4'133, 7},
      {"Tyre Pres FL", 0, "kPa", 4'160, 6},
      {"Tyre Pres RL", 0, "kPa", 4'162, 6},
      {"Tyre Pres RR", 0, "kPa", 4'163, 6},
      {"VelocityX", 0, "m/s", 4'162, 7},
      {"VelocityY", 0, "m/s", 4'162, 8},
      {"VelocityZ", 0, "m/s", 4'162, 8},
      {"VelocityX", 1, "m/s", 10'262, 7},
      {"VelocityY", 1, "m/s", 10'263, 8},
      {"VelocityZ", 1, "m/s", 10'264, 8},
      {"Clutch Pedal Position", 0, "%", 4'411, 6},
      {"Steering Wheel Angle", 0, "rad", 4'600, 8},
      {"Steering Wheel Torque", 0, "Nm", 4'610, 7},
      {"Fuel Remaining", 0, "%", 6'020, 7},
      {"Fuel Level", 0, "l", 6'063, 7},
      {"Lap Number", 0, "", 7'050, 0, 3, 2},
      {"Damper Pos FL", 0, "", 7'308, 0, 0, 5, 1},
      {"Damper Pos RR", 0, "", 7'311, 0, 0, 5, 1},
      {"Gyro - Roll Velocity", 0, "rad/s", 7'411, 8},
      {"Gyro - Yaw Velocity", 0, "rad/s", 7'413, 8},
      {"Gyro Roll Angle", 0, "rad", 7'411, 8},
      {"Gyro Pitch Angle", 0, "rad", 7'412, 8},
      {"Gyro Yaw Angle", 0, "rad", 7'413, 8},
      {"GPS Altitude", 0, "m", 8'099, 6},
      {"Ride Height FS", 0, "m", 9'000, 8},
      {"Fuel Density", 0, "kg/l", 12'000, 8, 5, 4, 0},
      {"SteeringWheelTorque_ST", 0, "Nm", 10'254, 7, 5, 4, 360},
      {"Lap", 0, "", 10'104, 0, 3, 2},
      {"LapDist", 0, "m", 10'030, 5},
      {"LapDistPct", 0, "%", 10'130, 7},
      {"Lat", 0, "deg", 10'137, 7},
      // 7 like "Lat": with 8, a longitude beyond ±21.47° would not fit a 32-bit sample.
      {"Lon", 0, "deg", 10'144, 7},
      {"LatAccel", 0, "G", 10'138, 8},
      {"LongAccel", 0, "G", 10'146, 8},
      {"VertAccel", 0, "G", 10'265, 8},
      {"Speed", 0, "m/s", 10'248, 7},
      {"RPM", 0, "rpm", 10'209, 5},
      {"PlayerCarIdx", 0, "", 10'178, 0, 3, 2},
      {"EngineWarnings", 0, "irsdk_En", 0, 0, 3, 2},
      {"SessionFlags", 0, "irsdk_Fl", 0, 0},
      {"PlayerIncidents", 0, "irsdk_In", 0, 0, 3, 2},
      {"PaceMode", 0, "irsdk_Pa", 0, 0, 3, 2},
      {"PitSvFlags", 0, "irsdk_Pi", 0, 0, 3, 2},
      {"PlayerCarPitSvStatus", 0, "irsdk_Pi", 0, 0},
      {"SessionState", 0, "irsdk_Se", 0, 0, 3, 2},
      {"TrackWetness", 0, "irsdk_Tr", 0, 0, 3, 2},
  };
  for (const auto& r : rows) {
    // Puts the channel name into each failure message of this round; the plain comparisons below
    // would show only two numbers.
    SCOPED_TRACE(std::string(r.name));
    const auto& e = at(position_of(r.name, r.occurrence));
    EXPECT_EQ(e.unit, r.unit);
    if (r.id != 0) {
      EXPECT_EQ(e.id, r.id);
    }
    EXPECT_EQ(e.decimals, r.decimals);
    EXPECT_EQ(e.kind, r.kind);
    EXPECT_EQ(e.size, r.size);
    EXPECT_EQ(e.rate, r.rate);
  }
}

TEST(LdCatalogue, OwnIdsCoverTheirRangeOnce) {
  std::set<int> own;
  int count = 0;
  for (const auto& e : LD_CHANNEL_CATALOGUE) {
    // Both ends belong to the range, which gives 10286 - 10000 + 1 = 287 ids.
    if (e.id >= 10'000 && e.id <= 10'286) {
      ++count;
      own.insert(e.id);
    } else {
      // Outside the range an id must lie below 10000. The single exception is 12000, the id of
      // Fuel Density, so a new id such as 10287 fails here until the range is widened.
      EXPECT_TRUE(e.id < 10'000 || e.id == 12'000) << e.name << " " << e.id;
    }
  }
  EXPECT_EQ(count, 287);
  // The two counts only work together. If one id were used twice and another left out, the first
  // would still be 287, but the set would shrink to 286.
  EXPECT_EQ(own.size(), 287u);
}

TEST(LdCatalogue, AliasesNameCatalogueChannels) {
  ASSERT_EQ(LD_CHANNEL_ALIASES.size(), 60u);
  std::set<std::string_view> ld_names;
  const auto in_catalogue = [](std::string_view name) {
    return std::any_of(LD_CHANNEL_CATALOGUE.begin(), LD_CHANNEL_CATALOGUE.end(),
                       [&](const LdChannelSpec& e) { return e.name == name; });
  };
  for (const auto& a : LD_CHANNEL_ALIASES) {
    // insert reports false for a name that is already there, so a channel cannot have two aliases
    // with different sources.
    EXPECT_TRUE(ld_names.insert(a.ld_name).second) << a.ld_name;
    EXPECT_TRUE(in_catalogue(a.ld_name)) << a.ld_name;
    // A source may serve several channels, as Pitch does for both Gyro - Pitch Angle and Gyro
    // Pitch Angle, so it is not checked for duplicates.
    EXPECT_TRUE(in_catalogue(a.source)) << a.source;
  }
  // The corner letters change places between the two styles: RL in the channel name is LR in the
  // source. A name without an alias comes back unchanged, even when no such channel exists.
  // "skies" shows this: it would sort after the last entry of the table, so it cannot be in it,
  // and the lookup does not fall back to "Skies".
  const std::pair<std::string_view, std::string_view> sources[] = {
      {"Tyre Temp FL Inner", "LFtempL"},
      {"Tyre Temp FL Centre", "LFtempM"},
      {"Tyre Temp FR Inner", "RFtempL"},
      {"Tyre Temp RR Outer", "RRtempR"},
      {"Gyro - Pitch Angle", "Pitch"},
      {"Gyro Pitch Angle", "Pitch"},
      {"Lap Number", "Lap"},
      {"Lap Distance", "LapDist"},
      {"Engine RPM", "RPM"},
      {"Ride Height FS", "CFSRrideHeight"},
      {"Wheel Speed RL", "LRspeed"},
      {"G Force Vert", "VertAccel"},
      {"Skies", "Skies"},
      {"Gear", "Gear"},
      {"Beacon", "Beacon"},
      {"skies", "skies"},
  };
  for (const auto& [name, source] : sources)
    EXPECT_EQ(ld_channel_source(name), source) << name;
}

// The largest magnitude each channel realistically takes, in its stored unit.
TEST(LdCatalogue, DecimalsLeaveRoomForRealisticValues) {
  // Budgets are given in the unit of the catalogue entry, before scaling. Some sit close to the
  // limit on purpose: an Engine RPM of 20000 with 5 decimals is stored as 2,000,000,000, just
  // under 2,147,483,647, and a sixth decimal would overflow. GPS Altitude reaches the same number
  // with 2000 and 6 decimals. When the decimals of a channel are raised, its budget shows whether
  // the new scale still fits.
  const std::pair<std::string_view, double> budgets[] = {
      {"Speed", 150},
      {"Ground Speed", 150},
      {"RPM", 20'000},
      {"Engine RPM", 20'000},
      {"Engine0_RPM", 20'000},
      {"ShiftGrindRPM", 20'000},
      {"Throttle", 100},
      {"Brake", 100},
      {"Clutch", 100},
      {"LapDistPct", 100},
      {"FuelLevelPct", 100},
      {"Lat", 90},
      {"Lon", 180},
      {"Alt", 9'000},
      {"GPS Altitude", 2'000},
      {"LatAccel", 10},
      {"G Force Lat", 10},
      {"VertAccel", 10},
      {"SteeringWheelAngle", 20},
      {"SteeringWheelAngleMax", 3'600},
      {"SteeringWheelTorque", 100},
      {"SteeringWheelTorque_ST", 100},
      {"FuelLevel", 200},
      {"Fuel Level", 200},
      {"OilTemp", 200},
      {"WaterTemp", 150},
      {"LFtempCL", 200},
      {"Tyre Temp FL Inner", 200},
      {"LFpressure", 1'000},
      {"Tyre Pres FL", 1'000},
      {"LFcoldPressure", 1'000},
      {"LFspeed", 150},
      {"Wheel Speed FL", 150},
      {"LFrideHeight", 1},
      {"LFshockDefl", 1},
      {"LFshockVel", 10},
      {"LFbrakeLinePress", 150},
      {"LFodometer", 1e6},
      {"VelocityX", 150},
      {"VelocityY", 20},
      {"VelocityZ", 20},
      {"Yaw", 3.2},
      {"YawNorth", 6.3},
      {"YawRate", 10},
      {"SessionTime", 172'800},
      {"SessionTimeOfDay", 86'400},
      {"SessionTimeRemain", 604'800},
      {"AirPressure", 1'100},
      {"AirTemp", 60},
      {"TrackTemp", 80},
      {"WindVel", 300},
      {"WindDir", 360},
      {"Voltage", 20},
      {"LapCurrentLapTime", 3'600},
      {"LapLastLapTime", 3'600},
      {"LapDeltaToBestLap", 600},
      {"FuelUsePerHour", 300},
      {"CarDistAhead", 20'000},
      {"PitSvFuel", 1'000},
      {"FrameRate", 1'000},
      {"TireLF_RumblePitch", 1'000},
      {"ManifoldPress", 10},
      {"OilPress", 10},
      {"dcBrakeBias", 100},
  };
  for (const auto& [name, budget] : budgets) {
    // Without an occurrence this finds the first entry of the name, so for VelocityX, VelocityY
    // and VelocityZ the second entry is not measured here.
    const auto& e = at(position_of(name));
    // The largest signed value of 16 or 32 bits. The negative side reaches one further, so a
    // magnitude that passes fits with either sign.
    const double limit = e.size == 2 ? 32'767.0 : 2'147'483'647.0;
    // For Lon this is 180 × 10^7 = 1,800,000,000, which fits; for G Force Lat it is 10 × 10^8 =
    // 1,000,000,000. The product is computed in double, so a value that is too large fails the
    // comparison and does not wrap around.
    EXPECT_LE(budget * std::pow(10.0, e.decimals), limit) << name;
  }
}

} // namespace
} // namespace gridlune::format_ld
