#include "irsdk/var_list.hpp"

#include <algorithm>
#include <cstring>

#include "gridlune/support/text.hpp"
#include "irsdk/layout.hpp"

namespace gridlune::irsdk {

namespace {

template <std::size_t N> std::string field_text(const std::array<char, N>& field) {
  const auto end = std::find(field.begin(), field.end(), '\0');
  return support::utf8_lossy(
      std::string_view(field.data(), static_cast<std::size_t>(end - field.begin())));
}

template <std::size_t N> void put_field(std::array<char, N>& field, std::string_view text) {
  field.fill('\0');
  if (!text.empty())
    std::memcpy(field.data(), text.data(), std::min(text.size(), N));
}

} // namespace

std::string IrsdkVarHeader::name() const {
  return field_text(name_field);
}
std::string IrsdkVarHeader::description() const {
  return field_text(desc_field);
}
std::string IrsdkVarHeader::unit() const {
  return field_text(unit_field);
}

IrsdkVarHeader IrsdkVarHeader::make(std::string_view name, std::int32_t type, std::int32_t offset,
                                    std::int32_t count, std::string_view description,
                                    std::string_view unit, bool count_as_time) {
  IrsdkVarHeader h;
  h.type = type;
  h.offset = offset;
  h.count = count;
  h.count_as_time = count_as_time ? 1 : 0;
  put_field(h.name_field, name);
  put_field(h.desc_field, description);
  put_field(h.unit_field, unit);
  return h;
}

IrsdkVarHeader IrsdkVarHeader::decode(const std::uint8_t* in) noexcept {
  IrsdkVarHeader h;
  h.type = load_i32(in);
  h.offset = load_i32(in + 4);
  h.count = load_i32(in + 8);
  h.count_as_time = in[12];
  std::memcpy(h.name_field.data(), in + 16, 32);
  std::memcpy(h.desc_field.data(), in + 48, 64);
  std::memcpy(h.unit_field.data(), in + 112, 32);
  return h;
}

void IrsdkVarHeader::encode(std::uint8_t* out) const noexcept {
  std::memset(out, 0, kVarHeaderSize);
  store_i32(out, type);
  store_i32(out + 4, offset);
  store_i32(out + 8, count);
  out[12] = count_as_time;
  std::memcpy(out + 16, name_field.data(), 32);
  std::memcpy(out + 48, desc_field.data(), 64);
  std::memcpy(out + 112, unit_field.data(), 32);
}

std::expected<VarList, IrsdkError> VarList::parse(std::span<const std::uint8_t> bytes,
                                                  std::size_t count) {
  std::vector<IrsdkVarHeader> headers;
  headers.reserve(std::min(count, bytes.size() / kVarHeaderSize));
  for (std::size_t i = 0; i < count; ++i) {
    if (bytes.size() - i * kVarHeaderSize < kVarHeaderSize || bytes.size() < i * kVarHeaderSize)
      return std::unexpected(IrsdkError::truncated_var_header());
    headers.push_back(IrsdkVarHeader::decode(bytes.data() + i * kVarHeaderSize));
  }
  return VarList(std::move(headers));
}

std::optional<std::size_t> VarList::find(std::string_view name) const {
  if (const auto it = cache_.find(name); it != cache_.end())
    return it->second;
  const std::string_view key = name.substr(0, 32);
  for (std::size_t i = 0; i < headers_.size(); ++i) {
    const auto& field = headers_[i].name_field;
    if (!key.empty() && std::memcmp(field.data(), key.data(), key.size()) != 0)
      continue;
    if (std::all_of(field.begin() + static_cast<std::ptrdiff_t>(key.size()), field.end(),
                    [](char c) { return c == '\0'; })) {
      cache_.emplace(std::string(name), i);
      return i;
    }
  }
  return std::nullopt;
}

} // namespace gridlune::irsdk
