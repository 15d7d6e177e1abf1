#pragma once
// Reading a segment back (for the inspector): the header and the records one by one. A segment
// that ends inside a record is reported as truncated; one with a header and no record is simply
// empty.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "format_irm/error.hpp"
#include "format_irm/layout.hpp"

namespace gridlune::format_irm {

struct IrmSegmentHeader {
  std::uint16_t format_version = 0;
  std::uint32_t header_len = 0;
  IrmLayout layout;
};

// BadMagic, UnsupportedVersion (format_version ≠ 1), Truncated (the bytes end inside the
// header), InvalidHeader "header_len does not match var_count and session_info_len".
std::expected<IrmSegmentHeader, IrmError> read_irm_header(std::span<const std::uint8_t> bytes);

struct IrmRecordView {
  std::uint64_t seq = 0;
  std::uint64_t wall_ms = 0;
  std::uint32_t tick = 0;
  std::span<const std::uint8_t> payload;
};

// The records after the header, in order.
class IrmRecordCursor {
public:
  IrmRecordCursor(std::span<const std::uint8_t> bytes, std::uint32_t header_len)
      : bytes_(bytes), offset_(header_len) {}
  // The next record; none at the end; Truncated when the bytes end inside a record (the cursor
  // then stays at that record's start).
  std::expected<std::optional<IrmRecordView>, IrmError> next();
  std::uint64_t offset() const noexcept { return offset_; }

private:
  std::span<const std::uint8_t> bytes_;
  std::uint64_t offset_;
};

} // namespace gridlune::format_irm
