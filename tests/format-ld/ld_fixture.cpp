// Writes the synthetic recording the independent LD check converts: three laps at 60 Hz with
// speed, engine speed, throttle, lap distance and a position that has no fix for the first
// second.
#include <cmath>
#include <cstdio>

#include "gridlune/testkit/ibt_builder.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ld_fixture OUT.ibt\n");
    return 2;
  }
  namespace t = gridlune::testkit;
  constexpr std::uint64_t kFrames = 4'000;
  constexpr std::uint64_t kLapFrames = 1'300;
  t::IbtBuilder b;
  // The padding makes the records about as wide as the simulator's, whose LD is a little larger
  // than the recording (the export refuses an LD far larger than its source).
  b.tick_rate(60)
      .channel("Padding", t::kFloat, 64)
      .channel("Speed", t::kFloat, 1, "m/s")
      .channel("RPM", t::kFloat, 1, "revs/min")
      .channel("Throttle", t::kFloat, 1, "%")
      .channel("Lap", t::kInt)
      .channel("LapDistPct", t::kFloat, 1, "%")
      .channel("PlayerCarIdx", t::kInt)
      .channel("Lat", t::kDouble, 1, "deg")
      .channel("Lon", t::kDouble, 1, "deg");
  b.session_info(t::session_info_yaml(t::SessionInfoSpec{}));
  b.frames(kFrames, [](std::uint64_t f, t::FrameWriter& w) {
    const double x = static_cast<double>(f);
    const double pct = static_cast<double>((f + 200) % kLapFrames) / kLapFrames;
    w.set("Speed", 40.0 + 25.0 * std::sin(x / 97.0));
    w.set("RPM", 6'000.0 + 2'500.0 * std::cos(x / 53.0));
    w.set("Throttle", 0.5 + 0.5 * std::sin(x / 31.0));
    w.set("Lap", static_cast<double>((f + 200) / kLapFrames));
    w.set("LapDistPct", pct);
    w.set("PlayerCarIdx", 0);
    if (f >= 60) {
      w.set("Lat", 47.2197 + 0.001 * std::sin(pct * 6.283185307179586));
      w.set("Lon", -14.7647 + 0.001 * std::cos(pct * 6.283185307179586));
    }
  });
  if (!b.write_to(argv[1])) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
