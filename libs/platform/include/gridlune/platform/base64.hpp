#pragma once
// Base64 (RFC 4648) in its two alphabets, written by hand so that both systems agree exactly.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace gridlune::platform {

enum class Base64Alphabet { Standard, UrlSafe }; // "+/" or "-_" for the last two symbols

enum class Base64Padding {
  Forbidden, // no "=" may appear
  Required,  // the text is a multiple of four symbols, padded with "=" as needed
};

std::string base64_encode(std::span<const std::uint8_t> bytes,
                          Base64Alphabet alphabet = Base64Alphabet::Standard, bool pad = true);

// Strict decoding: symbols of the alphabet only (no white space), padding as `padding` says,
// and the unused low bits of the last symbol zero (one text per byte sequence).
std::expected<std::vector<std::uint8_t>, std::string>
base64_decode(std::string_view text, Base64Alphabet alphabet, Base64Padding padding);

} // namespace gridlune::platform
