/*
 * Makes version 4 UUIDs: 16 random bytes are drawn, the version and variant bits are stamped over
 * them, and the result is written as 36 characters of lowercase hex and dashes.
 */
#include "gridlune/platform/uuid.hpp"

#include <random>

#include "gridlune/platform/random_bytes.hpp"

namespace gridlune::platform {

std::string uuid_v4_text(std::array<std::uint8_t, 16> bytes) {
  // The high half becomes 4, the version: 0xAB turns into 0x4B.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  // The top two bits become 10, the variant: 0xFF turns into 0xBF.
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10)
      out.push_back('-');
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0x0F]);
  }
  return out;
}

std::string new_uuid_v4() {
  std::array<std::uint8_t, 16> bytes{};
  if (!fill_random_bytes(bytes)) {
    std::random_device device;
    for (auto& b : bytes)
      b = static_cast<std::uint8_t>(device());
  }
  return uuid_v4_text(bytes);
}

} // namespace gridlune::platform
