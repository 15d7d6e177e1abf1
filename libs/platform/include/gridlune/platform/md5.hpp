#pragma once
// MD5 digests through the system's crypto library, fed in pieces.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace gridlune::platform {

using Md5Digest = std::array<std::uint8_t, 16>;

// A streaming MD5 context. update() any number of times, then finish() once; finish() resets
// the context so it can be reused for a new digest.
class Md5 {
public:
  Md5();
  ~Md5();
  Md5(Md5&&) noexcept;
  Md5& operator=(Md5&&) noexcept;
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;

  void update(std::span<const std::byte> data);
  void update(std::span<const std::uint8_t> data);
  void update(std::string_view data);
  Md5Digest finish();

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// 32 lowercase hexadecimal digits.
std::string to_hex(const Md5Digest& digest);

// One-shot digest of a buffer, as lowercase hex.
std::string md5_hex(std::span<const std::uint8_t> data);
std::string md5_hex(std::string_view data);

} // namespace gridlune::platform
