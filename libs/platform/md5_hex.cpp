/*
 * Computes MD5 digests of bytes or text in one call and writes them as 32 lower-case hex digits.
 */
#include "gridlune/platform/md5.hpp"

namespace gridlune::platform {

std::string to_hex(const Md5Digest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(32, '0');
  for (std::size_t i = 0; i < digest.size(); ++i) {
    // The high half comes first: 0xA7 at index 1 puts 'a' at 2 and '7' at 3.
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 0x0F];
  }
  return out;
}

std::string md5_hex(std::span<const std::uint8_t> data) {
  Md5 md5;
  md5.update(data);
  return to_hex(md5.finish());
}

std::string md5_hex(std::string_view data) {
  Md5 md5;
  md5.update(data);
  return to_hex(md5.finish());
}

} // namespace gridlune::platform
