/*
 * Puts benchmark recordings in the temporary folder, either from a builder or stretched from a
 * recorded file, and exits with code 1 when writing fails.
 */
#include "gridlune/bench/temp_ibt.hpp"

#include <cstdio>
#include <cstdlib>

#include "gridlune/testkit/stretched_recording.hpp"

namespace gridlune::bench {

std::filesystem::path write_temp_ibt(const testkit::IbtBuilder& builder, const std::string& name) {
  const auto path = std::filesystem::temp_directory_path() / name;
  if (!builder.write_to(path)) {
    std::fprintf(stderr, "cannot write %s\n", path.string().c_str());
    std::exit(1);
  }
  return path;
}

std::filesystem::path write_temp_one_hour_real(const std::string& name) {
  const auto path = std::filesystem::temp_directory_path() / name;
  // At 60 Hz, 216,000 frames are 3,600 s and 5,400 frames are a 90 s lap, which makes 40 laps. An
  // empty string means success.
  const std::string error =
      testkit::write_stretched_recording(GRIDLUNE_BENCH_RECORDED_IBT, path, {216'000, 5'400});
  if (!error.empty()) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::exit(1);
  }
  return path;
}

} // namespace gridlune::bench
