// The Windows build has no Ed25519 yet: every signature is refused, so no update is installed
// unchecked.
#include "gridlune/platform/minisign.hpp"

namespace gridlune::platform {

namespace {
constexpr std::string_view kUnavailable =
    "signature verification is not available in this build; the update was not installed";
}

std::expected<bool, std::string> ed25519_verify(std::span<const std::uint8_t, 64>,
                                                std::span<const std::uint8_t>,
                                                std::span<const std::uint8_t, 32>) {
  return std::unexpected(std::string(kUnavailable));
}

std::expected<std::array<std::uint8_t, 64>, std::string>
blake2b_512(std::span<const std::uint8_t>) {
  return std::unexpected(std::string(kUnavailable));
}

} // namespace gridlune::platform
