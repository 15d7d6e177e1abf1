#pragma once
// Where the laps of a converted recording start.

#include <cstdint>
#include <span>
#include <vector>

namespace gridlune::format_ld {

// Frame indices i (1 to n − 1) where the lap number changes from a value of 0 or more; frame 0
// is never a marker. Both the LD beacon and the sidecar's lap times start from these.
std::vector<std::uint64_t> lap_markers(std::span<const std::int32_t> lap_values);

} // namespace gridlune::format_ld
