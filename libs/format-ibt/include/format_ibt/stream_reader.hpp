#pragma once
// Streaming access to an IBT file on disk: the header and variable headers without reading the
// frames, and single values of single frames. Nothing here holds the whole file.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "format_ibt/ibt_file.hpp"
#include "gridlune/platform/file.hpp"

namespace gridlune::format_ibt {

// A scalar channel of the streaming header: offset within a frame and type code.
struct StreamChannel {
  std::int64_t offset = 0;
  std::int32_t type = 0;
};

// What the streaming reader takes from a file's headers. Frame f occupies
// [dataStart + f × bufLen, dataStart + (f + 1) × bufLen).
struct IbtStreamHeader {
  // Every variable with count 1, by name (Latin-1 name field decoded to UTF-8); of two with one
  // name the later wins.
  TextMap<StreamChannel> channels;
  std::uint64_t varHeadersEnd = 0;     // varHeaderOffset + numVars × 144
  std::uint64_t dataStart = 0;         // byte offset of frame 0
  std::uint64_t frameCount = 0;        // ≥ 1
  std::int64_t bufLen = 0;             // ≥ 1
  std::uint64_t sessionInfoOffset = 0; // 0 when the file has no session info
  std::uint64_t sessionInfoLen = 0;    // 0 when the file has no session info
  std::int32_t tickRate = 0;
};

// Random-access bytes the streaming reader works on: an open file or a buffer in memory.
class ByteSource {
public:
  virtual ~ByteSource() = default;
  virtual std::expected<std::uint64_t, std::string> size() const = 0;
  // Exactly out.size() bytes at `offset`, or an error text.
  virtual std::expected<void, std::string> read_exact_at(std::uint64_t offset,
                                                         std::span<std::uint8_t> out) const = 0;
};

class FileByteSource final : public ByteSource {
public:
  explicit FileByteSource(const platform::ReadFile& file) : file_(&file) {}
  std::expected<std::uint64_t, std::string> size() const override;
  std::expected<void, std::string> read_exact_at(std::uint64_t offset,
                                                 std::span<std::uint8_t> out) const override;

private:
  const platform::ReadFile* file_;
};

class MemoryByteSource final : public ByteSource {
public:
  explicit MemoryByteSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::expected<std::uint64_t, std::string> size() const override;
  std::expected<void, std::string> read_exact_at(std::uint64_t offset,
                                                 std::span<std::uint8_t> out) const override;

private:
  std::span<const std::uint8_t> bytes_;
};

// Reads the first 144 bytes and the variable headers. Errors: the I/O error's text,
// "ibt 文件太小" (< 144 bytes), "变量头越界: {} > {}" (varHeadersEnd, file length),
// "ibt 无帧数据" (bufLen ≤ 0 or no frame), "帧缓冲区越界: start={} + total={} > filelen={}",
// and "ibt 头部无效: {}" for a negative numVars or varHeaderOffset, a session-info block past
// the end of the file, or sizes that overflow 64 bits. Nothing is allocated before the sizes
// are checked against the file length.
std::expected<IbtStreamHeader, std::string> read_ibt_header_streaming(const ByteSource& source);
std::expected<IbtStreamHeader, std::string>
read_ibt_header_streaming(const platform::ReadFile& file);

// One value of type `type` at `offset` inside `frame`, as a double: types 0/1 an unsigned byte,
// 2/3 a signed 32-bit integer, 4 a float, 5 a double. 0.0 for another type or when the bytes do
// not lie wholly inside the frame (negative offset included).
double read_typed_value(std::span<const std::uint8_t> frame, std::int64_t offset,
                        std::int32_t type) noexcept;

// read_typed_value of frame `frame`; absent when frame ≥ frameCount or the read fails.
std::optional<double> value_at_frame(const ByteSource& source, const IbtStreamHeader& header,
                                     std::uint64_t frame, std::int64_t offset, std::int32_t type);
std::optional<double> value_at_frame(const platform::ReadFile& file, const IbtStreamHeader& header,
                                     std::uint64_t frame, std::int64_t offset, std::int32_t type);

// read_typed_value of the last frame; 0.0 when frameCount is 0; a failed read gives its text.
std::expected<double, std::string> value_at_last_frame(const ByteSource& source,
                                                       const IbtStreamHeader& header,
                                                       std::int64_t offset, std::int32_t type);
std::expected<double, std::string> value_at_last_frame(const platform::ReadFile& file,
                                                       const IbtStreamHeader& header,
                                                       std::int64_t offset, std::int32_t type);

// A value read from a channel turned into an i32: truncation toward zero, saturating, NaN 0.
std::int32_t stream_value_to_i32(double value) noexcept;

} // namespace gridlune::format_ibt
