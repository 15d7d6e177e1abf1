#pragma once
// The telemetry layout the simulator writes, the same to its disk files (IBT) and to its SDK
// shared memory (all numbers little-endian):
//
//   0    the header, 112 bytes: 0 ver, 4 status (bit 0: the simulator is connected), 8 tickRate,
//        12 sessionInfoUpdate, 16 sessionInfoLen, 20 sessionInfoOffset, 24 numVars,
//        28 varHeaderOffset, 32 numBuf (at most 4), 36 bufLen, 40..47 reserved,
//        48 + 16 × i: buffer entry i = tickCount, bufOffset, 8 reserved bytes
//   112  on disk, in a file of at least 144 bytes, the disk sub-header: 112 sessionStartDate
//        (i64), 120 sessionStartTime (f64), 128 sessionEndTime (f64), 136 sessionLapCount,
//        140 sessionRecordCount
//   numVars variable headers of 144 bytes at varHeaderOffset (telemetry_layout/var_header.hpp)
//   the session-info text (YAML) at sessionInfoOffset, sessionInfoLen bytes
//   the frames of bufLen bytes: on disk one run of records, in shared memory numBuf rotating
//   buffers, each at its entry's bufOffset
//
// This is the bytes only: where a reader looks for each part and which faults it tolerates are
// the reader's own rules.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace gridlune::telemetry_layout {

inline constexpr std::size_t kHeaderSize = 112;
inline constexpr std::size_t kDiskHeaderSize = 32;
inline constexpr std::size_t kDiskHeaderEnd = kHeaderSize + kDiskHeaderSize; // 144
inline constexpr std::int32_t kMaxBufs = 4;
inline constexpr std::size_t kBufEntriesOffset = 48;
inline constexpr std::size_t kBufEntrySize = 16; // tickCount at +0, bufOffset at +4

// Where the fields lie, from the start of the header.
inline constexpr std::size_t kVerAt = 0, kStatusAt = 4, kTickRateAt = 8, kSessionInfoUpdateAt = 12,
                             kSessionInfoLenAt = 16, kSessionInfoOffsetAt = 20, kNumVarsAt = 24,
                             kVarHeaderOffsetAt = 28, kNumBufAt = 32, kBufLenAt = 36;
inline constexpr std::size_t kSessionStartDateAt = 112, kSessionStartTimeAt = 120,
                             kSessionEndTimeAt = 128, kSessionLapCountAt = 136,
                             kRecordCountAt = 140;

struct BufferEntry {
  std::int32_t tick_count = 0;
  std::int32_t offset = 0;
  bool operator==(const BufferEntry&) const = default;
};

// The 112-byte header, as stored.
struct Header {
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
  std::array<BufferEntry, kMaxBufs> buffers{};

  bool connected() const noexcept { return (status & 1) != 0; }
  bool operator==(const Header&) const = default;
};

// The disk sub-header, as stored.
struct DiskHeader {
  std::int64_t session_start_date = 0;
  double session_start_time = 0;
  double session_end_time = 0;
  std::int32_t session_lap_count = 0;
  std::int32_t session_record_count = 0;
  bool operator==(const DiskHeader&) const = default;
};

// The header at the start of `bytes`; none when they are fewer than 112.
std::optional<Header> decode_header(std::span<const std::uint8_t> bytes) noexcept;
// The disk sub-header at bytes 112..143 of `bytes`; none when they are fewer than 144.
std::optional<DiskHeader> decode_disk_header(std::span<const std::uint8_t> bytes) noexcept;

// The 112 bytes of `header`, the reserved ones zeroed.
void encode_header(const Header& header, std::span<std::uint8_t, kHeaderSize> out) noexcept;
// The 32 bytes of the disk sub-header (bytes 112..143 of a file).
void encode_disk_header(const DiskHeader& header,
                        std::span<std::uint8_t, kDiskHeaderSize> out) noexcept;

} // namespace gridlune::telemetry_layout
