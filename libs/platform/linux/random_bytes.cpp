/*
 * Fills a caller's buffer from OpenSSL's random generator and turns a failure into the text of
 * OpenSSL's queued error.
 */
#include "gridlune/platform/random_bytes.hpp"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>

namespace gridlune::platform {

std::expected<void, std::string> fill_random_bytes(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    // RAND_bytes takes its length as an int, so a longer span is filled in pieces of at most
    // INT_MAX bytes.
    const std::size_t n = std::min<std::size_t>(out.size(), INT_MAX);
    if (RAND_bytes(out.data(), static_cast<int>(n)) != 1) {
      char text[256] = {};
      ERR_error_string_n(ERR_get_error(), text, sizeof text);
      return std::unexpected(std::string("random generator failed: ") + text);
    }
    out = out.subspan(n);
  }
  return {};
}

} // namespace gridlune::platform
