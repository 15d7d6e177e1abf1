/*
 * Fills a buffer from the system's preferred random generator, in pieces of at most 1 GiB because
 * BCryptGenRandom takes a 32-bit length. An empty span succeeds at once. After an error the buffer
 * may be partly filled.
 */
#include "gridlune/platform/random_bytes.hpp"

// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <algorithm>
#include <cstdio>

namespace gridlune::platform {

std::expected<void, std::string> fill_random_bytes(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    const ULONG n = static_cast<ULONG>(std::min<std::size_t>(out.size(), 1u << 30));
    const NTSTATUS status =
        BCryptGenRandom(nullptr, out.data(), n, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) {
      char code[16];
      std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
      return std::unexpected(std::string("random generator failed: NTSTATUS ") + code);
    }
    out = out.subspan(n);
  }
  return {};
}

} // namespace gridlune::platform
