#pragma once
// The IBT telemetry file held in memory: header values, variable headers with a name index, the
// session info, and one contiguous copy of the frame records.
//
// Layout: the telemetry layout (telemetry_layout/header.hpp) as the simulator writes it to disk:
// the 112-byte header, the 32-byte disk sub-header (bytes 112..143), a table of 144-byte
// variable headers, the session-info text, and `frame_count` records of `bufLen` bytes each.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "format_ibt/session_info.hpp"
#include "gridlune/platform/file.hpp"
#include "telemetry_layout/header.hpp"
#include "telemetry_layout/var_header.hpp"

namespace gridlune::format_ibt {

// The layout's sizes, signed for this reader's 64-bit offset arithmetic.
inline constexpr std::int64_t kMainHeaderSize = telemetry_layout::kHeaderSize;
inline constexpr std::int64_t kDiskHeaderEnd = telemetry_layout::kDiskHeaderEnd;
inline constexpr std::int64_t kVarHeaderSize = telemetry_layout::kVarHeaderSize;
// Session info that starts within this distance after the variable table precedes the frames.
inline constexpr std::int64_t kSessionInfoAdjacentWindow = 0x100000;

// Width in bytes of one element of type `type` (telemetry_layout::VarType): 1, 1, 4, 4, 4, 8 for
// codes 0..5; this reader counts 4 for any other code, in bounds tests only (such values are
// never read, see ibt_type_known).
constexpr std::int64_t ibt_type_width(std::int32_t type) noexcept {
  return telemetry_layout::var_type_width(type, 4);
}

// True for the codes 0..5 that have a value reading.
constexpr bool ibt_type_known(std::int32_t type) noexcept {
  return telemetry_layout::var_type_known(type);
}

// Hash for maps keyed by std::string that are looked up with std::string_view as well.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept {
    return std::hash<std::string_view>{}(s);
  }
};
template <class V> using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

// One variable header. Texts are UTF-8, decoded from the file's ISO-8859-1 fields (each field
// ends at its first zero byte or fills its width).
struct IbtVar {
  std::string name;
  std::string desc;
  std::string unit;
  std::int32_t type = 0;
  std::int32_t offset = 0; // byte offset of element 0 inside a frame record
  std::int32_t count = 0;  // number of elements; 1 for a scalar
};

// Allocator whose value-initialisation leaves bytes as they are: the frame block is read straight
// over a freshly sized buffer, so zero-filling hundreds of megabytes first would be wasted work.
template <class T> struct UninitAllocator : std::allocator<T> {
  template <class U> struct rebind { using other = UninitAllocator<U>; };
  UninitAllocator() = default;
  template <class U> UninitAllocator(const UninitAllocator<U>&) noexcept {}
  template <class U, class... Args> void construct(U* p, Args&&... args) {
    if constexpr (sizeof...(Args) == 0)
      ::new (static_cast<void*>(p)) U;
    else
      ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

using FrameBytes = std::vector<std::uint8_t, UninitAllocator<std::uint8_t>>;

// The tick rate a file's frames are read at: its header rate, or 60 when that is below 1 (a
// recording that does not say how fast it ticked is taken to tick like the simulator).
constexpr std::int32_t effective_tick_rate(std::int32_t header_rate) noexcept {
  return header_rate >= 1 ? header_rate : 60;
}

// A parsed IBT file. Built once by the parse functions and never changed afterwards; safe to
// share read-only between threads.
struct IbtFile {
  std::vector<IbtVar> vars; // file order; empty when the table was not inside the file
  // Name to position in `vars`; of two headers with one name the later wins.
  TextMap<std::size_t> var_index;
  IbtSessionInfo session;

  // Main header, as stored.
  std::int32_t ver = 0;
  std::int32_t status = 0;
  std::int32_t tickRate = 0;
  std::int32_t sessionInfoUpdate = 0;
  std::int32_t sessionInfoLen = 0;
  std::int32_t sessionInfoOffset = 0;
  std::int32_t numVars = 0;
  std::int32_t varHeaderOffset = 0;
  std::int32_t numBuf = 0;
  std::int32_t bufLen = 0;
  // Disk sub-header; 0 when the file is shorter than 144 bytes.
  std::int64_t sessionStartDate = 0;
  double sessionStartTime = 0;
  double sessionEndTime = 0;
  std::int32_t sessionLapCount = 0;
  std::int32_t sessionRecordCount = 0;

  // The frame records: exactly frame_count × bufLen bytes (empty when bufLen ≤ 0).
  FrameBytes frame_data;
  std::uint64_t frame_count = 0;
  // Byte offset in the file where frame 0 starts (for inspection; not part of any value).
  std::uint64_t data_start = 0;

  // The variable named `name`, or nullptr.
  const IbtVar* find_var(std::string_view name) const;
};

// Reads and parses the file at `path`. Only the frame block is held at full size: the header,
// the variable table and the session info are read first, then the frames straight into
// `frame_data`. Read failures give the platform's "<message> (os error N)" text.
std::expected<IbtFile, std::string> parse_ibt_file(const std::filesystem::path& path);
// The same from an open file. Without `read_frames` the frames are left in the file for a reader
// that streams them: every check is made and frame_count and data_start are set, but
// frame_data stays empty (so only FrameView::seek_record reads values then).
std::expected<IbtFile, std::string> parse_ibt_file(const platform::ReadFile& source,
                                                   bool read_frames);

// Parses the bytes of a whole IBT file already in memory.
std::expected<IbtFile, std::string> parse_ibt_bytes(std::span<const std::uint8_t> bytes);

// Fills `file` (in its empty state) from `bytes`. Errors: "ibt 文件太小: {} bytes < {} 最小"
// (fewer than 112 bytes) and "帧缓冲区越界: start={} + buftotal={} > filelen={}, numFrames={}"
// (the frame block does not fit). A variable table outside the file is no error (no variables);
// a missing session-info block leaves `session` empty; a bufLen ≤ 0 gives no frames.
std::expected<void, std::string> parse_ibt(IbtFile& file, std::span<const std::uint8_t> bytes);

} // namespace gridlune::format_ibt
