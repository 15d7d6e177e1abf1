/*
 * Encodes the IRM header and the frame records as bytes. write_irm_header puts the fixed fields
 * first, then one record per variable, then the session info, in the order read_irm_header takes
 * them apart, so a change to one needs the same change in the other. A frame record is a 24-byte
 * head followed by the frame's bytes; IrmWriter encodes the head alone and appends the bytes
 * itself.
 */
#include "format_irm/layout.hpp"

#include "gridlune/support/byte_order.hpp"
#include "telemetry_layout/var_header.hpp"

#include <algorithm>

namespace gridlune::format_irm {

// Low byte first: 0x1234 is stored as 34 12.
void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i)
    out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Longer text is cut at width bytes, shorter text is filled up with zeros. Text of exactly width
// bytes therefore has no terminating zero.
void put_fixed_text(std::vector<std::uint8_t>& out, std::string_view text, std::size_t width) {
  const std::size_t n = std::min(text.size(), width);
  out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
  out.insert(out.end(), width - n, 0);
}

std::vector<std::uint8_t> encode_var_header(const IrmVarHeader& h) {
  // The simulator's own variable header, its numbers written as unsigned.
  telemetry_layout::VarHeader record;
  // The casts keep the bit pattern, and read_irm_header casts back, so values above the signed
  // range survive the round trip.
  record.type = static_cast<std::int32_t>(h.type);
  record.offset = static_cast<std::int32_t>(h.offset);
  record.count = static_cast<std::int32_t>(h.count);
  record.count_as_time = h.count_as_time ? 1 : 0;
  record.name_field = telemetry_layout::text_field<32>(h.name);
  record.desc_field = telemetry_layout::text_field<64>(h.desc);
  record.unit_field = telemetry_layout::text_field<32>(h.unit);
  std::vector<std::uint8_t> out(kVarRecordSize);
  telemetry_layout::encode_var_header(record, std::span(out).first<kVarRecordSize>());
  return out;
}

std::vector<std::uint8_t> write_irm_header(const IrmLayout& layout) {
  // The length covers the whole header, fixed fields included; the reader recomputes it from the
  // two counts and refuses a mismatch. With 2 variables and 100 bytes of session info it is
  // kFixedHeaderSize + 2 * kVarRecordSize + 100.
  const std::uint64_t len =
      kFixedHeaderSize + kVarRecordSize * layout.var_headers.size() + layout.session_info.size();
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(len));
  for (char c : kMagic)
    out.push_back(static_cast<std::uint8_t>(c));
  put_u16(out, kFormatVersion);
  put_u32(out, static_cast<std::uint32_t>(len));
  put_u32(out, layout.ver);
  put_u32(out, layout.tick_rate);
  put_u32(out, static_cast<std::uint32_t>(layout.var_headers.size()));
  put_u32(out, static_cast<std::uint32_t>(layout.session_info.size()));
  for (const auto& h : layout.var_headers) {
    const auto rec = encode_var_header(h);
    out.insert(out.end(), rec.begin(), rec.end());
  }
  out.insert(out.end(), layout.session_info.begin(), layout.session_info.end());
  return out;
}

// The caller provides all 24 bytes. The payload length at offset 20 is what lets IrmRecordCursor
// find the next record.
void encode_frame_record_header(const CapturedFrame& frame, std::uint8_t out[24]) {
  support::store_le<std::uint64_t>(out, frame.seq);
  support::store_le<std::uint64_t>(out + 8, frame.wall_ms);
  support::store_le<std::uint32_t>(out + 16, frame.tick);
  support::store_le(out + 20, static_cast<std::uint32_t>(frame.bytes.size()));
}

std::vector<std::uint8_t> encode_frame_record(const CapturedFrame& frame) {
  // Sized once: header and frame bytes in one allocation.
  std::vector<std::uint8_t> out(kFrameRecordHeaderSize + frame.bytes.size());
  encode_frame_record_header(frame, out.data());
  std::copy(frame.bytes.begin(), frame.bytes.end(),
            out.begin() + static_cast<std::ptrdiff_t>(kFrameRecordHeaderSize));
  return out;
}

} // namespace gridlune::format_irm
