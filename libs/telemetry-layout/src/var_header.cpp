/*
 * Copies one variable header between its struct and its 144 stored bytes, with integers in
 * little-endian order and text fields as raw bytes.
 */
#include "telemetry_layout/var_header.hpp"

#include "gridlune/support/byte_order.hpp"

namespace gridlune::telemetry_layout {

namespace {

inline constexpr std::size_t kTypeAt = 0, kOffsetAt = 4, kCountAt = 8, kCountAsTimeAt = 12,
                             kNameAt = 16, kDescAt = 48, kUnitAt = 112;

} // namespace

// Checks the size alone: an unknown type code or a negative offset or count is passed on for the
// caller to judge.
std::optional<VarHeader> decode_var_header(std::span<const std::uint8_t> bytes) noexcept {
  if (bytes.size() < kVarHeaderSize)
    return std::nullopt;
  const std::uint8_t* in = bytes.data();
  VarHeader h;
  h.type = support::load_le<std::int32_t>(in + kTypeAt);
  h.offset = support::load_le<std::int32_t>(in + kOffsetAt);
  h.count = support::load_le<std::int32_t>(in + kCountAt);
  h.count_as_time = in[kCountAsTimeAt];
  // Copies the full width, including bytes after the first zero, so text fields survive a decode
  // and encode unchanged.
  std::memcpy(h.name_field.data(), in + kNameAt, h.name_field.size());
  std::memcpy(h.desc_field.data(), in + kDescAt, h.desc_field.size());
  std::memcpy(h.unit_field.data(), in + kUnitAt, h.unit_field.size());
  return h;
}

void encode_var_header(const VarHeader& h, std::span<std::uint8_t, kVarHeaderSize> out) noexcept {
  std::uint8_t* p = out.data();
  // Clears the reserved bytes 13 to 15, which no later line writes; it must run before the stores.
  std::fill(out.begin(), out.end(), std::uint8_t{0});
  support::store_le(p + kTypeAt, h.type);
  support::store_le(p + kOffsetAt, h.offset);
  support::store_le(p + kCountAt, h.count);
  p[kCountAsTimeAt] = h.count_as_time;
  std::memcpy(p + kNameAt, h.name_field.data(), h.name_field.size());
  std::memcpy(p + kDescAt, h.desc_field.data(), h.desc_field.size());
  std::memcpy(p + kUnitAt, h.unit_field.data(), h.unit_field.size());
}

} // namespace gridlune::telemetry_layout
