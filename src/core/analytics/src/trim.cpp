/*
 * Strips white space from both ends of a text by comparing whole UTF-8 byte sequences, so nothing
 * has to be decoded.
 */
#include "trim.hpp"

#include <array>

namespace gridlune::core::analytics::detail {

namespace {

// The UTF-8 forms of the characters with the Unicode property White_Space.
constexpr std::array<std::string_view, 25> kWhiteSpace{
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80"};

// Gives the matched character's length in bytes; 0 ends the trimming loop.
std::size_t space_prefix(std::string_view text) {
  for (const auto ws : kWhiteSpace)
    if (text.starts_with(ws))
      return ws.size();
  return 0;
}

std::size_t space_suffix(std::string_view text) {
  for (const auto ws : kWhiteSpace)
    if (text.ends_with(ws))
      return ws.size();
  return 0;
}

} // namespace

// The result points into the caller's bytes, which must outlive it. For "\xC2\xA0 id\n" the front
// loses 2 bytes, then 1, and the back 1, leaving "id".
std::string_view trim_white_space(std::string_view text) noexcept {
  while (const std::size_t n = space_prefix(text))
    text.remove_prefix(n);
  while (const std::size_t n = space_suffix(text))
    text.remove_suffix(n);
  return text;
}

} // namespace gridlune::core::analytics::detail
