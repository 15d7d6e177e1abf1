#pragma once
// The IRM segment layout (all integers little-endian; no trailer, index or checksum):
//
//   header   0 "IRME", 4 u16 format_version = 1, 6 u32 header_len (= 26 + 144 × var_count +
//            session_info_len), 10 u32 ver, 14 u32 tick_rate, 18 u32 var_count,
//            22 u32 session_info_len, 26 the var header records, then the session-info bytes
//   var header record (144 bytes): 0 u32 type, 4 u32 offset, 8 u32 count, 12 u8 count_as_time,
//            13 three zero bytes, 16 name (32), 48 desc (64), 112 unit (32): a text's UTF-8
//            bytes cut to the field (by bytes) or zero-padded to it
//   frame record: 0 u64 seq, 8 u64 wall_ms, 16 u32 tick, 20 u32 payload length, 24 payload
//            (the frame's variable buffer as published)

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gridlune::format_irm {

inline constexpr char kMagic[4] = {'I', 'R', 'M', 'E'};
inline constexpr std::uint16_t kFormatVersion = 1;
inline constexpr std::size_t kFixedHeaderSize = 26;
inline constexpr std::size_t kVarRecordSize = 144; // telemetry_layout::VarHeader
inline constexpr std::size_t kFrameRecordHeaderSize = 24;

struct IrmVarHeader {
  std::string name;
  std::string desc;
  std::string unit;
  std::uint32_t type = 0;
  std::uint32_t offset = 0;
  std::uint32_t count = 0;
  bool count_as_time = false;

  bool operator==(const IrmVarHeader&) const = default;
};

struct IrmLayout {
  std::vector<IrmVarHeader> var_headers;
  std::vector<std::uint8_t> session_info;
  std::uint32_t ver = 0;
  std::uint32_t tick_rate = 0;

  bool operator==(const IrmLayout&) const = default;
};

struct CapturedFrame {
  std::vector<std::uint8_t> bytes;
  std::uint64_t seq = 0;
  std::uint64_t wall_ms = 0;
  std::uint32_t tick = 0;
};

// Appends `text` as a field of `width` bytes.
void put_fixed_text(std::vector<std::uint8_t>& out, std::string_view text, std::size_t width);
// The 144-byte record of one variable.
std::vector<std::uint8_t> encode_var_header(const IrmVarHeader& header);
// The whole header of a segment.
std::vector<std::uint8_t> write_irm_header(const IrmLayout& layout);
// The 24 bytes that precede a frame's payload in its record.
void encode_frame_record_header(const CapturedFrame& frame, std::uint8_t out[24]);
// A frame's whole record (24 + payload bytes).
std::vector<std::uint8_t> encode_frame_record(const CapturedFrame& frame);

// Little-endian stores.
void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v);
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v);
void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v);

} // namespace gridlune::format_irm
