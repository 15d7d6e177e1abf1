#pragma once
// The single-byte text fields of the IBT variable headers.

#include <array>
#include <cstddef>
#include <string>

#include "gridlune/support/text.hpp"
#include "telemetry_layout/var_header.hpp"

namespace gridlune::format_ibt::detail {

// The field's bytes up to its first zero (or all of them), ISO-8859-1 decoded to UTF-8.
template <std::size_t N> std::string text_field(const std::array<char, N>& field) {
  return support::latin1_to_utf8(telemetry_layout::field_bytes(field));
}

} // namespace gridlune::format_ibt::detail
