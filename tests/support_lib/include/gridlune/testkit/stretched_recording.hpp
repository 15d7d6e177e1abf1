#pragma once
// A long recording made of a short real one, for benchmarks and for tests that need many laps
// of real telemetry: the real file's header, variable headers and session info unchanged, then
// its frames again and again (forwards, then backwards, so that values never jump), with
// SessionTime running on at the tick rate and Lap counting up every `lap_frames` frames.

#include <cstdint>
#include <filesystem>
#include <string>

namespace gridlune::testkit {

struct StretchOptions {
  std::uint64_t frames = 216'000;   // one hour at 60 Hz
  std::uint64_t lap_frames = 5'400; // 90 s laps at 60 Hz; 0 keeps the recorded Lap values
};

// Writes the stretched copy of `real` to `out`, streaming (memory stays at a few frames).
// Returns an error text when `real` is not a disk recording with frames or a write fails.
std::string write_stretched_recording(const std::filesystem::path& real,
                                      const std::filesystem::path& out,
                                      const StretchOptions& options = {});

} // namespace gridlune::testkit
