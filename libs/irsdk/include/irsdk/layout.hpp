#pragma once
// The simulator SDK's shared-memory layout (little-endian), as the simulator writes it:
//
//   0    irsdk_header, 112 bytes:
//          0 ver, 4 status (bit 0: connected), 8 tickRate, 12 sessionInfoUpdate,
//          16 sessionInfoLen, 20 sessionInfoOffset, 24 numVars, 28 varHeaderOffset,
//          32 numBuf (at most 4), 36 bufLen, 40..47 padding,
//          48 + 16 × i: buffer entry i = tickCount, bufOffset, 8 bytes padding
//   numVars variable headers of 144 bytes at varHeaderOffset
//   the session-info text (YAML, zero-padded) at sessionInfoOffset, sessionInfoLen bytes
//   numBuf frame buffers of bufLen bytes, each at its entry's bufOffset
//
// The simulator fills the buffers in turn; the newest frame is the one whose entry has the
// highest tick count.

#include <array>
#include <cstddef>
#include <cstdint>

namespace gridlune::irsdk {

inline constexpr std::size_t kHeaderSize = 112;
inline constexpr std::size_t kVarHeaderSize = 144;
inline constexpr std::int32_t kMaxBufs = 4;
inline constexpr std::size_t kBufEntriesOffset = 48;
inline constexpr std::size_t kBufEntrySize = 16;

// Variable type codes and their element widths.
enum VarType : std::int32_t {
  kChar = 0,
  kBool = 1,
  kInt = 2,
  kBitField = 3,
  kFloat = 4,
  kDouble = 5,
};
// 1, 1, 4, 4, 4, 8 for the codes 0..5; 0 for any other code.
constexpr std::int64_t var_type_width(std::int32_t type) noexcept {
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
    return 0;
  }
}

struct IrsdkBufferEntry {
  std::int32_t tick_count = 0;
  std::int32_t offset = 0;
  bool operator==(const IrsdkBufferEntry&) const = default;
};

// One reading of the header, taken at open and on every pass of wait_for_frame.
struct IrsdkHeader {
  std::int32_t ver = 0;
  std::int32_t status = 0;
  std::int32_t tick_rate = 0;
  std::int32_t session_info_update = 0;
  std::int32_t session_info_len = 0;
  std::int32_t session_info_offset = 0;
  std::int32_t num_vars = 0;
  std::int32_t var_header_offset = 0;
  std::int32_t num_buf = 0;
  std::int32_t buf_len = 0;
  std::array<IrsdkBufferEntry, 4> buffers{};

  bool connected() const noexcept { return (status & 1) != 0; }
  bool operator==(const IrsdkHeader&) const = default;
};

// The header in the first 112 bytes of `bytes` (which must hold them).
IrsdkHeader decode_header(const std::uint8_t* bytes) noexcept;
// The 112 header bytes of `h`, padding zeroed.
void encode_header(const IrsdkHeader& h, std::uint8_t* out) noexcept;

// Little-endian loads and stores of the layout's fields.
std::int32_t load_i32(const std::uint8_t* p) noexcept;
void store_i32(std::uint8_t* p, std::int32_t v) noexcept;

} // namespace gridlune::irsdk
