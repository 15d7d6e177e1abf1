// Writes the seed corpus of fuzz_ibt: a few tiny synthetic IBT files of different layouts.
// Usage: fuzz_ibt_make_corpus DIR
#include <cstdio>
#include <filesystem>
#include <string>

#include "gridlune/testkit/ibt_builder.hpp"

namespace t = gridlune::testkit;

namespace {

// The leading spaces in these entries carry the nesting: StartingPressure and Weight sit one level
// below LeftFront, which sits below Tires.
t::SessionInfoSpec small_spec() {
  t::SessionInfoSpec s;
  s.car_setup = {" Tires:", "  LeftFront:", "   StartingPressure: 162 kPa", "   Weight: 1250 kg",
                 " Clicks: 1, 2 clicks"};
  return s;
}

// Laps are 8 frames long because the frame index is divided as an integer: 24 frames give laps 0,
// 1 and 2, while 20 leave lap 2 with only 4 frames.
t::IbtBuilder base(std::uint64_t frames) {
  t::IbtBuilder b;
  b.channel("SessionTime", t::kDouble, 1, "s")
      .channel("Lap", t::kInt)
      .channel("LapDistPct", t::kFloat, 1, "%")
      .channel("Speed", t::kFloat, 1, "m/s")
      .channel("PlayerCarIdx", t::kInt)
      .channel("CarIdxLap", t::kInt, 6)
      .channel("dcBrakeBias", t::kFloat, 2)
      .channel("ShockDefl", t::kFloat, 4, "m")
      .channel("OnPitRoad", t::kBool)
      .channel("SessionFlags", t::kBitField)
      .session_info(t::session_info_yaml(small_spec()))
      .frames(frames, [](std::uint64_t f, t::FrameWriter& w) {
        // LapDistPct climbs from 0 to 0.875 and drops back as Lap steps up. CarIdxLap is written
        // at element 2 to agree with PlayerCarIdx.
        w.set("SessionTime", static_cast<double>(f) / 60.0)
            .set("Lap", static_cast<double>(f / 8))
            .set("LapDistPct", static_cast<double>(f % 8) / 8.0)
            .set("Speed", 30.0 + static_cast<double>(f))
            .set("PlayerCarIdx", 2)
            .set("CarIdxLap", static_cast<double>(f / 8), 2)
            .set_bits("SessionFlags", 0x80000000u);
      });
  return b;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  // Results are gathered with &=, which does not short-circuit, so a failed write still lets the
  // later seeds be written and only changes the exit code.
  bool ok = true;
  ok &= base(24).write_to(dir / "usual.ibt");
  {
    t::IbtBuilder b = base(20);
    // The frames are present, but the stored record count is 0.
    ok &= b.record_count(0).write_to(dir / "uncounted.ibt");
  }
  {
    t::IbtBuilder b = base(12);
    ok &= b.placement(t::SessionInfoPlacement::AfterFrames)
              .record_count(0)
              .write_to(dir / "info_after_frames.ibt");
  }
  {
    // Starts from an empty builder because base() always attaches session info.
    t::IbtBuilder b;
    b.channel("Speed", t::kFloat).channel("Gear", t::kChar).frames(6);
    ok &= b.write_to(dir / "no_session_info.ibt");
  }
  {
    t::IbtBuilder b = base(4);
    // Byte 36 of the main header holds bufLen, the size of one frame record.
    ok &= b.override_i32(36, 0).write_to(dir / "zero_buflen.ibt");
  }
  return ok ? 0 : 1;
}
