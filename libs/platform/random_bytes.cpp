/*
 * Returns a new vector of the requested length filled by fill_random_bytes, or that call's error.
 */
#include "gridlune/platform/random_bytes.hpp"
#include "gridlune/support/propagate.hpp"

namespace gridlune::platform {

std::expected<std::vector<std::uint8_t>, std::string> random_bytes(std::size_t count) {
  std::vector<std::uint8_t> out(count);
  GL_RETURN_IF_ERROR(fill_random_bytes(out));
  return out;
}

} // namespace gridlune::platform
