#pragma once
// Random bytes from the system's cryptographic generator (OpenSSL on Linux, BCrypt on Windows).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace gridlune::platform {

// Fills `out` with unpredictable bytes, or fails with the generator's error text.
std::expected<void, std::string> fill_random_bytes(std::span<std::uint8_t> out);

// `count` unpredictable bytes.
std::expected<std::vector<std::uint8_t>, std::string> random_bytes(std::size_t count);

} // namespace gridlune::platform
