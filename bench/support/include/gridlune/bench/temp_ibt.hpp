// Synthetic recordings for the benchmarks, written to the system's temporary folder.
#pragma once

#include <filesystem>
#include <string>

#include "gridlune/testkit/ibt_builder.hpp"

namespace gridlune::bench {

// Writes the builder's file as `name` in the temporary folder and returns its path; a benchmark
// cannot run without it, so a failed write ends the process with a message.
std::filesystem::path write_temp_ibt(const testkit::IbtBuilder& builder, const std::string& name);

// Writes the one-hour recording made of the recorded file beside the tests (216,000 real frames
// at 60 Hz, 90 s laps, about 224 MB) as `name` in the temporary folder and returns its path.
std::filesystem::path write_temp_one_hour_real(const std::string& name);

} // namespace gridlune::bench
