#include "gridlune/platform/random_bytes.hpp"

namespace gridlune::platform {

std::expected<std::vector<std::uint8_t>, std::string> random_bytes(std::size_t count) {
  std::vector<std::uint8_t> out(count);
  if (auto filled = fill_random_bytes(out); !filled)
    return std::unexpected(filled.error());
  return out;
}

} // namespace gridlune::platform
