/*
 * Reads a segment back: read_irm_header checks and copies the header, and IrmRecordCursor then
 * steps through the records after it. Header values are copies, while a record's payload is a view
 * into the cursor's bytes, which must stay alive as long as the view is used. Damaged or short
 * input comes back as an error value.
 */
#include "format_irm/reader.hpp"

#include <cstring>

#include "gridlune/support/byte_order.hpp"
#include "gridlune/support/text.hpp"
#include "telemetry_layout/var_header.hpp"

namespace gridlune::format_irm {

std::expected<IrmSegmentHeader, IrmError> read_irm_header(std::span<const std::uint8_t> b) {
  if (b.size() < 4)
    return std::unexpected(IrmError::truncated());
  // The magic is tested before the full header size, so a 10-byte file of another kind reports a
  // bad magic and not truncated data.
  if (std::memcmp(b.data(), kMagic, 4) != 0)
    return std::unexpected(IrmError::bad_magic());
  if (b.size() < kFixedHeaderSize)
    return std::unexpected(IrmError::truncated());
  IrmSegmentHeader h;
  h.format_version = static_cast<std::uint16_t>(support::load_le<std::uint16_t>(b.data() + 4));
  if (h.format_version != kFormatVersion)
    return std::unexpected(IrmError::unsupported_version(h.format_version));
  h.header_len = static_cast<std::uint32_t>(support::load_le<std::uint32_t>(b.data() + 6));
  h.layout.ver = static_cast<std::uint32_t>(support::load_le<std::uint32_t>(b.data() + 10));
  h.layout.tick_rate = static_cast<std::uint32_t>(support::load_le<std::uint32_t>(b.data() + 14));
  // Both counts are widened to 64 bits so that the sum below cannot wrap. A total that does not
  // fit the 32-bit header_len then fails the comparison.
  const std::uint64_t var_count = support::load_le<std::uint32_t>(b.data() + 18);
  const std::uint64_t info_len = support::load_le<std::uint32_t>(b.data() + 22);
  const std::uint64_t expected_len = kFixedHeaderSize + kVarRecordSize * var_count + info_len;
  if (expected_len != h.header_len)
    return std::unexpected(
        IrmError::invalid_header("header_len does not match var_count and session_info_len"));
  // Checked before the reserve and the loop, so the variable count is used only once the input is
  // known to hold that many records.
  if (b.size() < expected_len)
    return std::unexpected(IrmError::truncated());
  h.layout.var_headers.reserve(static_cast<std::size_t>(var_count));
  for (std::uint64_t i = 0; i < var_count; ++i) {
    // Inside the header, whose length was checked above.
    const auto r = *telemetry_layout::decode_var_header(
        b.subspan(static_cast<std::size_t>(kFixedHeaderSize + kVarRecordSize * i)));
    IrmVarHeader v;
    v.type = static_cast<std::uint32_t>(r.type);
    v.offset = static_cast<std::uint32_t>(r.offset);
    v.count = static_cast<std::uint32_t>(r.count);
    v.count_as_time = r.count_as_time != 0;
    v.name = support::utf8_lossy(telemetry_layout::field_bytes(r.name_field));
    v.desc = support::utf8_lossy(telemetry_layout::field_bytes(r.desc_field));
    v.unit = support::utf8_lossy(telemetry_layout::field_bytes(r.unit_field));
    h.layout.var_headers.push_back(std::move(v));
  }
  const std::uint8_t* info = b.data() + kFixedHeaderSize + kVarRecordSize * var_count;
  h.layout.session_info.assign(info, info + info_len);
  return h;
}

std::expected<std::optional<IrmRecordView>, IrmError> IrmRecordCursor::next() {
  // Ending exactly at a record boundary is the normal end. Leftover bytes too few for a record are
  // an error, and the offset stays, so another call gives the same error.
  if (offset_ >= bytes_.size())
    return std::nullopt;
  const std::uint64_t left = bytes_.size() - offset_;
  if (left < kFrameRecordHeaderSize)
    return std::unexpected(IrmError::truncated());
  const std::uint8_t* p = bytes_.data() + offset_;
  const std::uint64_t len = support::load_le<std::uint32_t>(p + 20);
  // The subtraction cannot wrap, because left was found to be at least the head's size.
  if (left - kFrameRecordHeaderSize < len)
    return std::unexpected(IrmError::truncated());
  IrmRecordView r;
  r.seq = support::load_le<std::uint64_t>(p);
  r.wall_ms = support::load_le<std::uint64_t>(p + 8);
  r.tick = support::load_le<std::uint32_t>(p + 16);
  r.payload = bytes_.subspan(static_cast<std::size_t>(offset_ + kFrameRecordHeaderSize),
                             static_cast<std::size_t>(len));
  // A payload of 100 bytes moves the offset by 24 + 100 = 124.
  offset_ += kFrameRecordHeaderSize + len;
  return r;
}

} // namespace gridlune::format_irm
