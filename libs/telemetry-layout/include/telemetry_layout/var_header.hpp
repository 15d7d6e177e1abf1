#pragma once
// The 144-byte variable header of the telemetry layout (telemetry_layout/header.hpp), one per
// channel of a frame:
//
//   0 type (i32), 4 offset (i32: of element 0 inside a frame), 8 count (i32: elements, 1 for a
//   scalar), 12 countAsTime (one byte), 13..15 reserved, 16 name (32 bytes), 48 desc (64),
//   112 unit (32)
//
// A text field ends at its first zero byte or fills its whole width; how its bytes decode is the
// reader's rule (ISO-8859-1 in the disk reader, UTF-8 in the shared-memory reader).

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

namespace gridlune::telemetry_layout {

inline constexpr std::size_t kVarHeaderSize = 144;

// Value type codes.
enum VarType : std::int32_t {
  kChar = 0,
  kBool = 1,
  kInt = 2,
  kBitField = 3,
  kFloat = 4,
  kDouble = 5,
};

// True for the codes 0..5, the ones that have a value.
constexpr bool var_type_known(std::int32_t type) noexcept {
  return type >= kChar && type <= kDouble;
}

// Width in bytes of one element: 1, 1, 4, 4, 4, 8 for the codes 0..5. A code outside them has no
// width of its own and no value: the caller says what it counts for one (`unknown_width`), since
// the readers differ (the disk reader lays such a channel out with 4 bytes for its bounds tests,
// the shared-memory reader refuses to read it).
constexpr std::int64_t var_type_width(std::int32_t type, std::int64_t unknown_width) noexcept {
  switch (type) {
  case kChar:
  case kBool:
    return 1;
  case kInt:
  case kBitField:
  case kFloat:
    return 4;
  case kDouble:
    return 8;
  default:
    return unknown_width;
  }
}

// One variable header as stored, its text fields as bytes (zero-padded, not always
// zero-terminated).
struct VarHeader {
  std::int32_t type = 0;
  std::int32_t offset = 0;
  std::int32_t count = 0;
  std::uint8_t count_as_time = 0;
  std::array<char, 32> name_field{};
  std::array<char, 64> desc_field{};
  std::array<char, 32> unit_field{};

  bool operator==(const VarHeader&) const = default;
};

// A text field's bytes up to its first zero byte (the whole field when it holds none).
template <std::size_t N> std::string_view field_bytes(const std::array<char, N>& field) noexcept {
  const auto end = std::find(field.begin(), field.end(), '\0');
  return std::string_view(field.data(), static_cast<std::size_t>(end - field.begin()));
}

// `text` as a field of N bytes: cut to them (by bytes) or zero-padded to them.
template <std::size_t N> std::array<char, N> text_field(std::string_view text) noexcept {
  std::array<char, N> field{};
  if (!text.empty())
    std::memcpy(field.data(), text.data(), std::min(text.size(), N));
  return field;
}

// The variable header at the start of `bytes`; none when they are fewer than 144.
std::optional<VarHeader> decode_var_header(std::span<const std::uint8_t> bytes) noexcept;
// The 144 bytes of `header`, the reserved ones zeroed.
void encode_var_header(const VarHeader& header,
                       std::span<std::uint8_t, kVarHeaderSize> out) noexcept;

} // namespace gridlune::telemetry_layout
