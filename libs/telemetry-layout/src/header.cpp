/*
 * Converts the telemetry header and the disk sub-header between structs and little-endian bytes at
 * fixed offsets. Decoding checks the input's size and nothing else: counts, lengths and offsets
 * come back as stored, so a caller must check them before using them to reach other data. Encoding
 * takes fixed-size spans, which settles the output size in the type.
 */
#include "telemetry_layout/header.hpp"

#include <algorithm>
#include <bit>

#include "gridlune/support/byte_order.hpp"

namespace gridlune::telemetry_layout {

namespace {

// Does no bounds check; the callers test the size of the whole block first.
std::int32_t i32_at(std::span<const std::uint8_t> b, std::size_t at) noexcept {
  return support::load_le<std::int32_t>(b.data() + at);
}

} // namespace

std::optional<Header> decode_header(std::span<const std::uint8_t> b) noexcept {
  if (b.size() < kHeaderSize)
    return std::nullopt;
  Header h;
  h.ver = i32_at(b, kVerAt);
  h.status = i32_at(b, kStatusAt);
  h.tick_rate = i32_at(b, kTickRateAt);
  h.session_info_update = i32_at(b, kSessionInfoUpdateAt);
  h.session_info_len = i32_at(b, kSessionInfoLenAt);
  h.session_info_offset = i32_at(b, kSessionInfoOffsetAt);
  h.num_vars = i32_at(b, kNumVarsAt);
  h.var_header_offset = i32_at(b, kVarHeaderOffsetAt);
  h.num_buf = i32_at(b, kNumBufAt);
  h.buf_len = i32_at(b, kBufLenAt);
  // Reads all four entries whatever num_buf says, so entries beyond that count may hold leftover
  // values. Entry 3 starts at 48 + 16 × 3 = 96, and its last reserved byte is 111, the end of the
  // header.
  for (std::size_t i = 0; i < h.buffers.size(); ++i) {
    const std::size_t e = kBufEntriesOffset + kBufEntrySize * i;
    h.buffers[i] = {i32_at(b, e), i32_at(b, e + 4)};
  }
  return h;
}

// Takes the bytes from the start of the file, not from the sub-header, which is why 144 are needed
// for 32 bytes of fields.
std::optional<DiskHeader> decode_disk_header(std::span<const std::uint8_t> b) noexcept {
  if (b.size() < kDiskHeaderEnd)
    return std::nullopt;
  DiskHeader d;
  d.session_start_date = support::load_le<std::int64_t>(b.data() + kSessionStartDateAt);
  d.session_start_time = support::load_le<double>(b.data() + kSessionStartTimeAt);
  d.session_end_time = support::load_le<double>(b.data() + kSessionEndTimeAt);
  d.session_lap_count = i32_at(b, kSessionLapCountAt);
  d.session_record_count = i32_at(b, kRecordCountAt);
  return d;
}

void encode_header(const Header& h, std::span<std::uint8_t, kHeaderSize> out) noexcept {
  std::uint8_t* p = out.data();
  // Must come before the stores. It clears bytes 40 to 47 and the last 8 of each buffer entry,
  // which no store below writes.
  std::fill(out.begin(), out.end(), std::uint8_t{0});
  support::store_le(p + kVerAt, h.ver);
  support::store_le(p + kStatusAt, h.status);
  support::store_le(p + kTickRateAt, h.tick_rate);
  support::store_le(p + kSessionInfoUpdateAt, h.session_info_update);
  support::store_le(p + kSessionInfoLenAt, h.session_info_len);
  support::store_le(p + kSessionInfoOffsetAt, h.session_info_offset);
  support::store_le(p + kNumVarsAt, h.num_vars);
  support::store_le(p + kVarHeaderOffsetAt, h.var_header_offset);
  support::store_le(p + kNumBufAt, h.num_buf);
  support::store_le(p + kBufLenAt, h.buf_len);
  for (std::size_t i = 0; i < h.buffers.size(); ++i) {
    std::uint8_t* e = p + kBufEntriesOffset + kBufEntrySize * i;
    support::store_le(e, h.buffers[i].tick_count);
    support::store_le(e + 4, h.buffers[i].offset);
  }
}

// Unlike decode_disk_header, this works on the sub-header alone. The lap count at file offset 136
// lands at out[24]. The five fields fill all 32 bytes (8 + 8 + 8 + 4 + 4), so no zeroing is needed
// first.
void encode_disk_header(const DiskHeader& d,
                        std::span<std::uint8_t, kDiskHeaderSize> out) noexcept {
  // The field offsets count from the start of the file; `out` starts at byte 112.
  const auto at = [&out](std::size_t file_offset) {
    return out.data() + (file_offset - kHeaderSize);
  };
  support::store_le(at(kSessionStartDateAt), static_cast<std::uint64_t>(d.session_start_date));
  // bit_cast keeps the exact bit pattern of the double; a static_cast would convert the number and
  // lose its fraction.
  support::store_le(at(kSessionStartTimeAt), std::bit_cast<std::uint64_t>(d.session_start_time));
  support::store_le(at(kSessionEndTimeAt), std::bit_cast<std::uint64_t>(d.session_end_time));
  support::store_le(at(kSessionLapCountAt), d.session_lap_count);
  support::store_le(at(kRecordCountAt), d.session_record_count);
}

} // namespace gridlune::telemetry_layout
