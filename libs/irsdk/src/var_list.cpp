/*
 * Decodes the variable headers into a list and finds variables by name. Names sit in fixed-width
 * fields padded with zeros, and the lookup compares those raw bytes, not the converted text that
 * name() returns. Hits are remembered in a cache.
 */
#include "irsdk/var_list.hpp"

#include <algorithm>
#include <cstring>

#include "gridlune/support/text.hpp"

namespace gridlune::irsdk {

using telemetry_layout::field_bytes;
using telemetry_layout::kVarHeaderSize;

std::string IrsdkVarHeader::name() const {
  return support::utf8_lossy(field_bytes(name_field));
}
std::string IrsdkVarHeader::description() const {
  return support::utf8_lossy(field_bytes(desc_field));
}
std::string IrsdkVarHeader::unit() const {
  return support::utf8_lossy(field_bytes(unit_field));
}

IrsdkVarHeader IrsdkVarHeader::make(std::string_view name, std::int32_t type, std::int32_t offset,
                                    std::int32_t count, std::string_view description,
                                    std::string_view unit, bool count_as_time) {
  IrsdkVarHeader h;
  h.type = type;
  h.offset = offset;
  h.count = count;
  h.count_as_time = count_as_time ? 1 : 0;
  h.name_field = telemetry_layout::text_field<32>(name);
  h.desc_field = telemetry_layout::text_field<64>(description);
  h.unit_field = telemetry_layout::text_field<32>(unit);
  return h;
}

// All or nothing: one record that cannot be decoded fails the whole list.
std::expected<VarList, IrsdkError> VarList::parse(std::span<const std::uint8_t> bytes,
                                                  std::size_t count) {
  std::vector<IrsdkVarHeader> headers;
  // Limits the reservation to what the bytes can hold. With three records present and a count of a
  // million, room for three is reserved before the loop fails.
  headers.reserve(std::min(count, bytes.size() / kVarHeaderSize));
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = i * kVarHeaderSize;
    // subspan requires an offset within the span, so the position is checked first.
    const auto record =
        at <= bytes.size() ? telemetry_layout::decode_var_header(bytes.subspan(at)) : std::nullopt;
    if (!record)
      return std::unexpected(IrsdkError::truncated_var_header());
    headers.push_back(IrsdkVarHeader{*record});
  }
  return VarList(std::move(headers));
}

// Fills cache_ although const, so concurrent calls on one list need outside locking. Misses are
// not cached and scan again.
std::optional<std::size_t> VarList::find(std::string_view name) const {
  if (const auto it = cache_.find(name); it != cache_.end())
    return it->second;
  // A longer name is cut to the field's width, but cached under its full text.
  const std::string_view key = name.substr(0, 32);
  for (std::size_t i = 0; i < headers_.size(); ++i) {
    const auto& field = headers_[i].name_field;
    if (!key.empty() && std::memcmp(field.data(), key.data(), key.size()) != 0)
      continue;
    // The rest of the field must be zero, or "Speed" would match "SpeedLimit".
    if (std::all_of(field.begin() + static_cast<std::ptrdiff_t>(key.size()), field.end(),
                    [](char c) { return c == '\0'; })) {
      cache_.emplace(std::string(name), i);
      return i;
    }
  }
  return std::nullopt;
}

} // namespace gridlune::irsdk
