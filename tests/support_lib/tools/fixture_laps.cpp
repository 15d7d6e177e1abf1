// gridlune-fixture-laps: writes a synthetic IBT recording of several laps for the browser tests
// and benchmarks: GPS on a closed loop, lap distance, speeds, pedals, gears, accelerations, tyre
// temperatures, wheel speeds and the session's sector starts.
//
//   gridlune-fixture-laps OUT.ibt [LAPS] [LAP_SECONDS]
//
// The file holds an out-lap from 90 % of the lap, LAPS full laps whose pace differs a little from
// lap to lap, and a short in-lap.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

#include "gridlune/testkit/ibt_builder.hpp"

namespace {

using gridlune::testkit::IbtBuilder;
using gridlune::testkit::kBool;
using gridlune::testkit::kDouble;
using gridlune::testkit::kFloat;
using gridlune::testkit::kInt;

constexpr double kPi = std::numbers::pi;
constexpr double kTrackLength = 4318.0; // metres
constexpr double kLat0 = 47.2197;
constexpr double kLon0 = 14.7647;

// State of the simulated car in one frame. The loop in main() fills these first, because the frame
// count must be known before the file is written.
struct Sample {
  int lap;
  double pct; // 0..1
  double speed;
  double accel_long;
  double accel_lat;
};

// Speed along the lap (m/s): three braking zones.
double target_speed(double p, double pace) {
  // The cosine runs through three periods per lap, so the speed swings between 34 and 56 times
  // pace with a mean of 45.
  return pace * (34.0 + 22.0 * (0.5 + 0.5 * std::cos(2 * kPi * 3 * p)));
}

// A closed loop around the reference point.
void position(double p, double& lat, double& lon) {
  // The angles are whole multiples of one turn, so p = 0 and p = 1 give the same point and the
  // loop closes. Offsets are in degrees.
  const double a = 2 * kPi * p;
  lat = kLat0 + 0.0060 * std::sin(a) + 0.0012 * std::sin(3 * a);
  lon = kLon0 + 0.0090 * std::cos(a) + 0.0015 * std::cos(2 * a);
}

bool parse(std::string_view text, double& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // The whole argument must be consumed, so 3x is rejected and not read as 3.
  return ec == std::errc() && end == text.data() + text.size();
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: gridlune-fixture-laps OUT.ibt [LAPS] [LAP_SECONDS]\n", stderr);
    return 2;
  }
  double laps = 3, lap_seconds = 60;
  if ((argc > 2 && !parse(argv[2], laps)) || (argc > 3 && !parse(argv[3], lap_seconds)) ||
      laps < 1 || laps > 50 || lap_seconds < 5 || lap_seconds > 600) {
    std::fputs("gridlune-fixture-laps: LAPS 1..50, LAP_SECONDS 5..600\n", stderr);
    return 2;
  }
  constexpr double rate = 60.0;
  // Mean speed of the profile is 45 m/s; scale it so a lap takes about LAP_SECONDS.
  const double base_pace = kTrackLength / (45.0 * lap_seconds);
  std::vector<Sample> samples;
  double p = 0.9;
  int lap = 0;
  double v = target_speed(p, base_pace);
  // A fractional count is cut down: 2.7 becomes 2 full laps.
  const int full = static_cast<int>(laps);
  const double paces[] = {1.0, 1.012, 0.993, 1.006, 0.998};
  while (true) {
    // The out-lap has number 0 and is handled apart, as it would give index -1. Later laps cycle
    // through the five factors, so lap 6 uses the first again.
    const double pace = base_pace * (lap == 0 ? 0.9 : paces[(lap - 1) % 5]);
    const double target = target_speed(p, pace);
    // Limits the change per frame to what braking at 14 m/s² or accelerating at 8 m/s² allows,
    // about -0.23 and +0.13 m/s at 60 frames per second. The speed therefore lags behind the
    // target.
    const double dv = std::clamp(target - v, -14.0 / rate, 8.0 / rate);
    v += dv;
    const double curvature = 1.0 / 180.0 * std::sin(2 * kPi * 3 * p + 0.6);
    // Multiplying by rate turns the change per frame back into m/s². Lateral acceleration is speed
    // squared times curvature, with a tightest radius of 180 m.
    samples.push_back({lap, p, v, dv * rate, v * v * curvature});
    // At 72 m/s a frame covers 1.2 m, or about 0.00028 of the lap.
    p += v / rate / kTrackLength;
    if (p >= 1.0) {
      // Subtracting 1 instead of resetting to 0 keeps the distance driven past the line, so no
      // metres are lost between laps.
      p -= 1.0;
      ++lap;
    }
    if (lap == full + 1 && p > 0.15)
      break;
  }

  IbtBuilder b;
  b.tick_rate(60);
  // Columns are name, unit and a type letter; a letter other than d, i or b selects float below.
  const char* scalar[][3] = {{"SessionTime", "s", "d"},
                             {"Lap", "", "i"},
                             {"LapDistPct", "%", "f"},
                             {"LapDist", "m", "f"},
                             {"Lat", "deg", "d"},
                             {"Lon", "deg", "d"},
                             {"Speed", "m/s", "f"},
                             {"RPM", "revs/min", "f"},
                             {"Throttle", "%", "f"},
                             {"Brake", "%", "f"},
                             {"Gear", "", "i"},
                             {"SteeringWheelAngle", "rad", "f"},
                             {"BrakeABSactive", "", "b"},
                             {"dcTractionControlToggle", "", "b"},
                             {"LatAccel", "m/s^2", "f"},
                             {"LongAccel", "m/s^2", "f"},
                             {"PlayerTrackSurface", "irsdk_TrkLoc", "i"},
                             {"OnPitRoad", "", "b"},
                             {"FuelLevel", "l", "f"},
                             {"LFspeed", "m/s", "f"},
                             {"RFspeed", "m/s", "f"},
                             {"LRspeed", "m/s", "f"},
                             {"RRspeed", "m/s", "f"}};
  for (const auto& c : scalar)
    b.channel(c[0],
              c[2][0] == 'd'   ? kDouble
              : c[2][0] == 'i' ? kInt
              : c[2][0] == 'b' ? kBool
                               : kFloat,
              1, c[1]);
  const char* corners[] = {"LF", "RF", "LR", "RR"};
  // Yields twelve names such as LFtempL. The callback must build the same spellings, because set()
  // ignores a name it does not find.
  for (const char* corner : corners)
    for (const char* side : {"L", "M", "R"})
      b.channel(std::string(corner) + "temp" + side, kFloat, 1, "C");
  gridlune::testkit::SessionInfoSpec info;
  info.sector_starts = {0.0, 0.271918, 0.668198};
  b.session_info(gridlune::testkit::session_info_yaml(info));
  // Adds the out-lap and the in-lap: three full laps give 5, numbered 0 to 4.
  b.lap_count(full + 2);
  // Captures by reference, and write_to() is what runs it, so samples and corners must still exist
  // at that point.
  b.frames(samples.size(), [&](std::uint64_t f, gridlune::testkit::FrameWriter& w) {
    const Sample& s = samples[f];
    double lat = 0, lon = 0;
    position(s.pct, lat, lon);
    // One gear per 11 m/s: 40 m/s gives 3 + 1 = 4, and anything from 55 m/s up is sixth.
    const int gear = std::clamp(static_cast<int>(s.speed / 11.0) + 1, 1, 6);
    w.set("SessionTime", 200.0 + static_cast<double>(f) / rate);
    w.set("Lap", s.lap);
    w.set("LapDistPct", s.pct);
    w.set("LapDist", s.pct * kTrackLength);
    w.set("Lat", lat);
    w.set("Lon", lon);
    w.set("Speed", s.speed);
    // The remainder makes the engine speed climb and drop back as the car accelerates, within 2500
    // to 7300.
    w.set("RPM", 2500.0 + std::fmod(s.speed * 190.0, 4800.0));
    // Throttle and brake exclude each other by the sign of the acceleration. Throttle is full from
    // 3.6 m/s², since 0.55 + 3.6 / 8 = 1, and the brake at the 14 m/s² limit.
    w.set("Throttle", s.accel_long >= 0 ? std::min(1.0, 0.55 + s.accel_long / 8.0) : 0.0);
    w.set("Brake", s.accel_long < 0 ? std::min(1.0, -s.accel_long / 14.0) : 0.0);
    w.set("Gear", gear);
    w.set("SteeringWheelAngle", 2.2 * std::sin(2 * kPi * 3 * s.pct + 0.6));
    w.set("BrakeABSactive", s.accel_long < -13.0 ? 1 : 0);
    w.set("LatAccel", s.accel_lat);
    w.set("LongAccel", s.accel_long);
    // Channels not set in this callback, such as OnPitRoad, stay 0 because the frame buffer is
    // cleared beforehand.
    w.set("PlayerTrackSurface", 3);
    w.set("FuelLevel", 50.0 - static_cast<double>(f) * 0.0004);
    w.set("LFspeed", s.speed * 0.99);
    w.set("RFspeed", s.speed * 1.01);
    w.set("LRspeed", s.speed * 1.0);
    w.set("RRspeed", s.speed * 1.02);
    const double t = static_cast<double>(f) / rate;
    for (int c = 0; c < 4; ++c)
      for (int k = 0; k < 3; ++k) {
        const std::string name = std::string(corners[c]) + "temp" + "LMR"[k];
        // The corner and side indexes shift both the base temperature and the phase, so the twelve
        // curves differ and a mixed-up channel shows.
        w.set(name, 72.0 + c * 3.0 + k * 2.5 + 6.0 * std::sin(t / 20.0 + c) +
                        4.0 * std::sin(2 * kPi * 3 * s.pct + k));
      }
  });
  if (!b.write_to(argv[1])) {
    std::fprintf(stderr, "gridlune-fixture-laps: cannot write %s\n", argv[1]);
    return 1;
  }
  std::printf("%zu frames, %d full laps\n", samples.size(), full);
  return 0;
}
