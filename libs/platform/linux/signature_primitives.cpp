// Ed25519 and BLAKE2b through libsodium.
#include <sodium.h>

#include "gridlune/platform/minisign.hpp"
#include "gridlune/support/propagate.hpp"

namespace gridlune::platform {

namespace {

// sodium_init may be called again and then returns 1, so only a negative result is a failure and
// each primitive can call this first.
std::expected<void, std::string> ready() {
  if (sodium_init() < 0)
    return std::unexpected(std::string("the signature library could not be initialised"));
  return {};
}

} // namespace

// A signature that does not match is a value of false; an error means the library could not start.
// Callers must check both.
std::expected<bool, std::string> ed25519_verify(std::span<const std::uint8_t, 64> sig,
                                                std::span<const std::uint8_t> message,
                                                std::span<const std::uint8_t, 32> key) {
  GL_RETURN_IF_ERROR(ready());
  return crypto_sign_verify_detached(sig.data(), message.data(), message.size(), key.data()) == 0;
}

std::expected<std::array<std::uint8_t, 64>, std::string>
blake2b_512(std::span<const std::uint8_t> data) {
  GL_RETURN_IF_ERROR(ready());
  std::array<std::uint8_t, 64> out{};
  // No key is given, so this is the plain hash; the 64-byte output length selects BLAKE2b-512.
  if (crypto_generichash(out.data(), out.size(), data.data(), data.size(), nullptr, 0) != 0)
    return std::unexpected(std::string("the digest could not be computed"));
  return out;
}

} // namespace gridlune::platform
