/*
 * Lists the indices where the lap value changes from a non-negative one: 3, 3, 4 gives 2; -1, 0
 * gives nothing.
 */
#include "format_ld/lap_markers.hpp"

namespace gridlune::format_ld {

std::vector<std::uint64_t> lap_markers(std::span<const std::int32_t> lap_values) {
  std::vector<std::uint64_t> out;
  for (std::size_t i = 1; i < lap_values.size(); ++i) {
    if (lap_values[i] != lap_values[i - 1] && lap_values[i - 1] >= 0)
      out.push_back(i);
  }
  return out;
}

} // namespace gridlune::format_ld
