/*
 * Reads an IBT file piece by piece through a ByteSource instead of loading it whole.
 * read_ibt_header_streaming checks the variable table, the session text and the frame area against
 * the file length, and its IbtStreamHeader then tells the value functions where frames start, how
 * long one is and how many there are. value_at_frame and value_at_last_frame check the frame
 * number, fetch one frame through read_frame and decode a single value from it with
 * read_typed_value. The overloads that take a platform file wrap it in a FileByteSource and
 * forward.
 */
#include "format_ibt/stream_reader.hpp"

#include <algorithm>
#include <vector>

#include "format_ibt/values.hpp"
#include "gridlune/support/checked.hpp"
#include "gridlune/support/propagate.hpp"
#include "gridlune/support/saturating.hpp"
#include "str_cat.hpp"
#include "text_field.hpp"

namespace gridlune::format_ibt {

using support::checked_add;
using support::checked_mul;

std::expected<std::uint64_t, std::string> FileByteSource::size() const {
  return file_->size();
}

std::expected<void, std::string> FileByteSource::read_exact_at(std::uint64_t offset,
                                                               std::span<std::uint8_t> out) const {
  return file_->read_exact_at(offset, out);
}

std::expected<std::uint64_t, std::string> MemoryByteSource::size() const {
  return bytes_.size();
}

std::expected<void, std::string>
MemoryByteSource::read_exact_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
  // The offset is tested first, so the subtraction cannot wrap, as offset + size could. With 10
  // bytes held, offset 8 leaves 2, so a request for 3 fails and nothing is copied.
  if (offset > bytes_.size() || out.size() > bytes_.size() - offset) {
    return std::unexpected(std::string("failed to fill whole buffer"));
  }
  std::copy_n(bytes_.data() + offset, out.size(), out.data());
  return {};
}

namespace {

std::unexpected<std::string> invalid_header(const std::string& detail) {
  return std::unexpected("ibt 头部无效: " + detail);
}

} // namespace

std::expected<IbtStreamHeader, std::string> read_ibt_header_streaming(const ByteSource& source) {
  GL_TRY_RETURN(size, source.size());
  const std::uint64_t file_len = *size;
  if (file_len < static_cast<std::uint64_t>(kDiskHeaderEnd)) {
    return std::unexpected(std::string("ibt 文件太小"));
  }
  // The checks below use signed 64-bit arithmetic, in which a larger length would turn negative.
  if (file_len > static_cast<std::uint64_t>(INT64_MAX)) {
    return invalid_header(detail::str_cat("文件长度 ", file_len));
  }
  const std::int64_t len = static_cast<std::int64_t>(file_len);

  std::uint8_t head[kDiskHeaderEnd];
  GL_RETURN_IF_ERROR(source.read_exact_at(0, head));
  // Both are inside the 144 bytes read.
  const telemetry_layout::Header head_fields = *telemetry_layout::decode_header(head);
  const std::int32_t tick_rate = head_fields.tick_rate;
  const std::int32_t si_len = head_fields.session_info_len;
  const std::int32_t si_off = head_fields.session_info_offset;
  const std::int32_t num_vars = head_fields.num_vars;
  const std::int32_t var_off = head_fields.var_header_offset;
  const std::int32_t buf_len = head_fields.buf_len;
  const std::int32_t record_count =
      telemetry_layout::decode_disk_header(head)->session_record_count;

  // The variable table, in 64-bit arithmetic: a 32-bit sum could wrap to a small value and
  // pass the length test.
  if (num_vars < 0)
    return invalid_header(detail::str_cat("numVars=", num_vars, " < 0"));
  if (var_off < 0)
    return invalid_header(detail::str_cat("varHeaderOffset=", var_off, " < 0"));
  const std::int64_t var_end = std::int64_t{var_off} + std::int64_t{num_vars} * kVarHeaderSize;
  if (var_end > len)
    return std::unexpected(detail::str_cat("变量头越界: ", var_end, " > ", len));

  IbtStreamHeader h;
  h.tickRate = tick_rate;
  h.varHeadersEnd = static_cast<std::uint64_t>(var_end);
  h.bufLen = buf_len;

  // Frames normally start right after the variable table. When the session text begins at the
  // table's end or less than the window beyond it, they start after that text instead: with
  // var_end 1000 and 500 bytes of text at 1000, data_start is 1500.
  std::int64_t data_start = var_end;
  // An offset or length of zero or below means that there is no session text, which is not an
  // error; the header's two session fields then keep their defaults.
  if (si_off > 0 && si_len > 0) {
    if (std::int64_t{si_off} + si_len > len) {
      return invalid_header(detail::str_cat("会话信息越界: ", si_off, " + ", si_len, " > ", len));
    }
    h.sessionInfoOffset = static_cast<std::uint64_t>(si_off);
    h.sessionInfoLen = static_cast<std::uint64_t>(si_len);
    if (var_end <= si_off && si_off < var_end + kSessionInfoAdjacentWindow) {
      data_start = std::int64_t{si_off} + si_len;
    }
  }
  h.dataStart = static_cast<std::uint64_t>(data_start);

  // A frame size of 0 or below: no frames, whatever the record count says.
  if (buf_len <= 0)
    return std::unexpected(std::string("ibt 无帧数据"));
  // A positive record count is taken as it stands and checked against the file length further
  // down. Otherwise the count is worked out from the space available.
  std::int64_t frames = 0;
  if (record_count > 0) {
    frames = record_count;
  } else {
    // Session text that lies behind the frames ends them; if not, they run to the end of the file.
    // From 1000 to 5100 with 400-byte frames, 4100 / 400 gives 10 frames, and the last 100 bytes
    // are left out as an incomplete frame.
    const std::int64_t end = si_off > 0 && si_off > data_start ? si_off : len;
    frames = end > data_start ? (end - data_start) / buf_len : 0;
  }
  if (frames == 0)
    return std::unexpected(std::string("ibt 无帧数据"));
  const auto total = checked_mul<std::int64_t>(frames, buf_len);
  const auto end = total ? checked_add(data_start, *total) : std::nullopt;
  if (!total || !end)
    return invalid_header("帧数据大小溢出");
  // A count that promises more than the file holds is refused, not cut down. Ten 400-byte frames
  // from 1000 end at 5000, so a file of 5000 bytes passes and one of 4999 does not.
  if (*end > len) {
    return std::unexpected(detail::str_cat("帧缓冲区越界: start=", data_start, " + total=", *total,
                                           " > filelen=", len));
  }
  h.frameCount = static_cast<std::uint64_t>(frames);

  // The table is read last, when var_end is known to lie inside the file, so a damaged numVars
  // cannot ask for a buffer larger than the file itself.
  if (num_vars > 0) {
    std::vector<std::uint8_t> table(static_cast<std::size_t>(var_end - var_off));
    GL_RETURN_IF_ERROR(source.read_exact_at(static_cast<std::uint64_t>(var_off), table));
    h.channels.reserve(static_cast<std::size_t>(num_vars));
    for (std::int32_t i = 0; i < num_vars; ++i) {
      // Inside the table, which holds num_vars whole headers.
      const auto rec = *telemetry_layout::decode_var_header(
          std::span(table).subspan(static_cast<std::size_t>(i) * kVarHeaderSize));
      // Arrays are left out because a StreamChannel holds just an offset and a type, with no
      // element number.
      if (rec.count != 1)
        continue;
      // When a name occurs twice the later header wins. Offset and type are stored unchecked;
      // read_typed_value tests them against the frame.
      h.channels.insert_or_assign(detail::text_field(rec.name_field),
                                  StreamChannel{rec.offset, rec.type});
    }
  }
  return h;
}

std::expected<IbtStreamHeader, std::string>
read_ibt_header_streaming(const platform::ReadFile& file) {
  return read_ibt_header_streaming(FileByteSource(file));
}

// An unknown type or a value that does not fit in the frame gives 0.0, which the caller cannot
// tell from a stored zero.
double read_typed_value(std::span<const std::uint8_t> frame, std::int64_t offset,
                        std::int32_t type) noexcept {
  if (!ibt_type_known(type) || offset < 0)
    return 0.0;
  const std::int64_t width = ibt_type_width(type);
  // The width is taken from the frame size, not added to the offset, so a huge offset cannot
  // overflow. An 8-byte value in a 100-byte frame may start at 92 at the latest; a frame shorter
  // than the width gives a negative limit, which refuses each offset.
  if (offset > static_cast<std::int64_t>(frame.size()) - width)
    return 0.0;
  return ibt_value_as_f64(load_ibt_value(frame.data() + offset, type));
}

namespace {

// Reads one whole frame. The number is not compared with frameCount here, so callers must do that
// first.
std::expected<std::vector<std::uint8_t>, std::string>
read_frame(const ByteSource& source, const IbtStreamHeader& header, std::uint64_t frame) {
  if (header.bufLen <= 0)
    return std::unexpected(std::string("ibt 无帧数据"));
  const auto buf_len = static_cast<std::uint64_t>(header.bufLen);
  // With dataStart 1500 and bufLen 400, frame 2 starts at 1500 + 2 * 400 = 2300.
  const auto pos = support::checked_mul_add(header.dataStart, frame, buf_len);
  if (!pos)
    return std::unexpected(std::string("ibt 头部无效: 帧位置溢出"));
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(buf_len));
  GL_RETURN_IF_ERROR(source.read_exact_at(*pos, bytes));
  return bytes;
}

} // namespace

// No value means that the frame does not exist or could not be read; the read error's text is
// dropped. A bad offset or type still gives 0.0. Each call reads a full frame, even for
// neighbouring channels of the same one.
std::optional<double> value_at_frame(const ByteSource& source, const IbtStreamHeader& header,
                                     std::uint64_t frame, std::int64_t offset, std::int32_t type) {
  if (frame >= header.frameCount)
    return std::nullopt;
  const auto bytes = read_frame(source, header, frame);
  if (!bytes)
    return std::nullopt;
  return read_typed_value(*bytes, offset, type);
}

std::optional<double> value_at_frame(const platform::ReadFile& file, const IbtStreamHeader& header,
                                     std::uint64_t frame, std::int64_t offset, std::int32_t type) {
  return value_at_frame(FileByteSource(file), header, frame, offset, type);
}

std::expected<double, std::string> value_at_last_frame(const ByteSource& source,
                                                       const IbtStreamHeader& header,
                                                       std::int64_t offset, std::int32_t type) {
  // Must come before the subtraction below, which would wrap for an unsigned count of 0. Unlike
  // value_at_frame, this function answers 0.0 when there are no frames and passes a read error on.
  if (header.frameCount == 0)
    return 0.0;
  GL_TRY_RETURN(bytes, read_frame(source, header, header.frameCount - 1));
  return read_typed_value(*bytes, offset, type);
}

std::expected<double, std::string> value_at_last_frame(const platform::ReadFile& file,
                                                       const IbtStreamHeader& header,
                                                       std::int64_t offset, std::int32_t type) {
  return value_at_last_frame(FileByteSource(file), header, offset, type);
}

// Drops the fraction and clamps to the 32-bit range: 3.9 gives 3 and 1e12 gives 2147483647.
// ibt_value_as_i32 rounds instead, so the two can differ by one for the same channel.
std::int32_t stream_value_to_i32(double value) noexcept {
  return support::saturating_cast<std::int32_t>(value);
}

} // namespace gridlune::format_ibt
