#pragma once
// Release packages for the updater's tests: a signing key made in the test (never the
// program's), minisign signatures by it, and gzip-compressed tar archives. Linux builds only
// (libsodium, zlib).

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace gridlune::testkit {

struct TestSigningKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
  std::array<std::uint8_t, 64> secret_key{};

  // The public key file's text ("untrusted comment: ..." and the Base64 line).
  std::string public_key_text() const;
  // That text Base64-encoded once more: the form of the updater's setting.
  std::string public_key_setting() const;
  // A minisign signature of `data` (prehashed "ED" unless `legacy`), Base64-encoded once more
  // when `wrapped` (the form release manifests carry).
  std::string sign(std::span<const std::uint8_t> data, bool wrapped = true, bool legacy = false,
                   const std::string& trusted_comment = "timestamp:1700000000") const;
};

// A fresh key pair with a random key id.
TestSigningKey make_test_signing_key();

// A gzip-compressed ustar archive of the given (name, content) regular files, in order.
std::vector<std::uint8_t>
make_tar_gz(const std::vector<std::pair<std::string, std::string>>& files);

std::vector<std::uint8_t> bytes_of(std::string_view text);

} // namespace gridlune::testkit
