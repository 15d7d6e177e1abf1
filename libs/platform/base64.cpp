/*
 * Turns bytes into Base64 text and back, in the standard or the URL-safe alphabet. Both directions
 * rest on the same 64-character strings: encoding indexes one directly, decoding looks characters
 * up in a table inverted from it. Decoding gives an error text and no partial bytes when the
 * length, a symbol or the leftover bits are wrong.
 */
#include "gridlune/platform/base64.hpp"

#include <array>

namespace gridlune::platform {

namespace {

constexpr std::string_view kStandard =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string_view symbols(Base64Alphabet a) {
  return a == Base64Alphabet::Standard ? kStandard : kUrlSafe;
}

std::array<std::int8_t, 256> decode_table(Base64Alphabet a) {
  std::array<std::int8_t, 256> t{};
  // -1 marks a character outside the alphabet. '=' stays -1 too, so padding in the middle of a
  // text fails the lookup.
  t.fill(-1);
  const auto s = symbols(a);
  for (std::size_t i = 0; i < s.size(); ++i)
    t[static_cast<unsigned char>(s[i])] = static_cast<std::int8_t>(i);
  return t;
}

} // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes, Base64Alphabet alphabet, bool pad) {
  const auto s = symbols(alphabet);
  std::string out;
  // Rounds up to whole groups: 4 bytes reserve (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6)
      out.push_back(s[(v >> shift) & 0x3F]);
  }
  const std::size_t rest = bytes.size() - i;
  // One leftover byte needs two symbols, two need three. The unused low bits stay zero, as the
  // decoder demands.
  if (rest > 0) {
    std::uint32_t v = bytes[i] << 16;
    if (rest == 2)
      v |= bytes[i + 1] << 8;
    out.push_back(s[(v >> 18) & 0x3F]);
    out.push_back(s[(v >> 12) & 0x3F]);
    if (rest == 2)
      out.push_back(s[(v >> 6) & 0x3F]);
    if (pad)
      out.append(rest == 1 ? "==" : "=");
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string>
base64_decode(std::string_view text, Base64Alphabet alphabet, Base64Padding padding) {
  static const auto standard = decode_table(Base64Alphabet::Standard);
  static const auto url_safe = decode_table(Base64Alphabet::UrlSafe);
  const auto& table = alphabet == Base64Alphabet::Standard ? standard : url_safe;

  std::size_t pads = 0;
  while (pads < text.size() && text[text.size() - 1 - pads] == '=')
    ++pads;
  const std::string_view body = text.substr(0, text.size() - pads);
  if (padding == Base64Padding::Forbidden && pads != 0)
    return std::unexpected(std::string("padding is not allowed"));
  if (padding == Base64Padding::Required) {
    if (text.size() % 4 != 0 || pads > 2)
      return std::unexpected(std::string("invalid padding"));
  }
  // A lone symbol in the last group carries 6 bits, too few for a byte.
  if (body.size() % 4 == 1)
    return std::unexpected(std::string("invalid length"));
  if (padding == Base64Padding::Required && pads != (4 - body.size() % 4) % 4)
    return std::unexpected(std::string("invalid padding"));

  std::vector<std::uint8_t> out;
  out.reserve(body.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < body.size(); ++i) {
    // NOLINTNEXTLINE(bugprone-signed-char-misuse): a table of -1 and 0..63, not text
    const int v = table[static_cast<unsigned char>(body[i])];
    if (v < 0)
      return std::unexpected("invalid symbol at offset " + std::to_string(i));
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
      // Drops the bits already written, so acc cannot overflow and ends up holding just the
      // leftovers.
      acc &= (1u << bits) - 1;
    }
  }
  // "QQ" gives 65 and leaves 0; "QR" would give 65 too but leaves 1, so it is refused.
  if (acc != 0)
    return std::unexpected(std::string("invalid last symbol"));
  return out;
}

} // namespace gridlune::platform
