#pragma once
// The simulator's variable headers and the name lookup over them.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "irsdk/error.hpp"
#include "telemetry_layout/var_header.hpp"

namespace gridlune::irsdk {

// One 144-byte variable header, its text fields kept as stored (zero-padded, not always
// zero-terminated).
struct IrsdkVarHeader : telemetry_layout::VarHeader {
  // Each text is the field's bytes up to the first zero byte (the whole field when it has
  // none), decoded as UTF-8 with invalid sequences replaced by U+FFFD.
  std::string name() const;
  std::string description() const;
  std::string unit() const;

  // A header with texts cut to their fields (by bytes).
  static IrsdkVarHeader make(std::string_view name, std::int32_t type, std::int32_t offset,
                             std::int32_t count = 1, std::string_view description = {},
                             std::string_view unit = {}, bool count_as_time = false);

  bool operator==(const IrsdkVarHeader&) const = default;
};

// The headers in mapping order and a name → index cache that fills on demand. A VarList
// belongs to one thread at a time (its cache is not locked).
class VarList {
public:
  VarList() = default;
  explicit VarList(std::vector<IrsdkVarHeader> headers) : headers_(std::move(headers)) {}

  // Parses `count` records from the start of `bytes`, in order; bytes too short for the next
  // record give TruncatedVarHeader.
  static std::expected<VarList, IrsdkError> parse(std::span<const std::uint8_t> bytes,
                                                  std::size_t count);

  const std::vector<IrsdkVarHeader>& headers() const noexcept { return headers_; }
  std::size_t size() const noexcept { return headers_.size(); }
  const IrsdkVarHeader& operator[](std::size_t i) const { return headers_[i]; }

  // The first header whose 32-byte name field equals `name`'s bytes padded with zeros (only
  // the first 32 bytes of a longer name are compared). Hits are cached under the full name;
  // misses are not. A cached lookup does not allocate.
  std::optional<std::size_t> find(std::string_view name) const;

private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
      return std::hash<std::string_view>{}(s);
    }
  };
  std::vector<IrsdkVarHeader> headers_;
  mutable std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> cache_;
};

} // namespace gridlune::irsdk
