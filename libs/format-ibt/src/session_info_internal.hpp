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

// Decodes the ISO-8859-1 block and reads it.
IbtSessionInfo parse_session_block(std::span<const std::uint8_t> block);

// The standard decimal text-to-double conversion of a whole text: optional sign, digits with an
// optional fraction and exponent, or inf/infinity/nan (any case). Overflow gives ±infinity.
std::optional<double> parse_f64(std::string_view text);

} // namespace gridlune::format_ibt::detail
