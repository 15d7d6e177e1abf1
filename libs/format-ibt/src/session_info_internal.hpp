#pragma once
// Pieces of the session-info reader shared with the file parser.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "format_ibt/session_info.hpp"

namespace gridlune::format_ibt::detail {

// True when a session-info block of `len` bytes at `offset` lies inside a file of `file_len`.
constexpr bool session_block_inside(std::int64_t offset, std::int64_t len,
                                    std::int64_t file_len) noexcept {
  return len >= 1 && offset >= 1 && offset <= file_len && len <= file_len - offset;
}

// The text without the white space the reader trims around keys and values (Unicode White_Space;
// in session text, decoded from ISO-8859-1: tab to carriage return, space, U+0085 and U+00A0).
std::string_view trim_session_space(std::string_view text);

// Decodes the ISO-8859-1 block and reads it.
IbtSessionInfo parse_session_block(std::span<const std::uint8_t> block);

// The standard decimal text-to-double conversion of a whole text: optional sign, digits with an
// optional fraction and exponent, or inf/infinity/nan (any case). Overflow gives ±infinity.
std::optional<double> parse_f64(std::string_view text);

} // namespace gridlune::format_ibt::detail
