/*
 * Turns one run of frames from a source file into a standalone part: a header with patched fields,
 * the session info moved up right behind the variable headers, then the frames with lap and time
 * rewritten. extract_part drives this, taking the header bytes from build_part_header and
 * appending the frames through subtract_offset. The streaming helpers in detail work through a
 * small caller-owned buffer, and the lap scan hashes the header that stream_part_header emits.
 * Header bytes must therefore come out the same on both paths, or extract_part_verified rejects
 * the part.
 */
#include "format_ibt/part_cutter.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "gridlune/platform/file.hpp"
#include "gridlune/platform/md5.hpp"
#include "gridlune/support/byte_order.hpp"
#include "gridlune/support/checked.hpp"
#include "gridlune/support/propagate.hpp"
#include "gridlune/support/saturating.hpp"
#include "part_layout.hpp"

namespace gridlune::format_ibt {

namespace {

std::int64_t round_saturated(double r) noexcept {
  return support::saturating_round<std::int64_t>(r);
}

} // namespace

// Reads the field as a double, subtracts, and stores the result back in the field's own type. An
// unknown type, a negative offset or a field that does not fit leaves the frame untouched, with no
// error to the caller.
void subtract_offset(std::span<std::uint8_t> frame, std::int64_t offset, std::int32_t type,
                     double amount) noexcept {
  if (!ibt_type_known(type) || offset < 0)
    return;
  const std::int64_t width = ibt_type_width(type);
  // The comparison is signed so that a frame shorter than the field is refused: 2 bytes against a
  // width of 4 gives a limit of -2, which offset 0 exceeds. Unsigned arithmetic would wrap to a
  // huge limit instead.
  if (offset > static_cast<std::int64_t>(frame.size()) - width)
    return;
  const double r = read_typed_value(frame, offset, type) - amount;
  std::uint8_t* p = frame.data() + offset;
  switch (type) {
  // One-byte fields stop at their limits: a result of -2 is stored as 0 and 300 as 255.
  case telemetry_layout::kChar:
  case telemetry_layout::kBool:
    *p = static_cast<std::uint8_t>(std::clamp<std::int64_t>(round_saturated(r), 0, 255));
    break;
  case telemetry_layout::kInt:
  case telemetry_layout::kBitField: {
    // Clamped before the narrowing cast, so 3e9 is stored as 2147483647 rather than wrapping to a
    // negative number.
    const auto v =
        std::clamp<std::int64_t>(round_saturated(r), std::numeric_limits<std::int32_t>::min(),
                                 std::numeric_limits<std::int32_t>::max());
    support::store_le<std::uint32_t>(p, static_cast<std::uint32_t>(static_cast<std::int32_t>(v)));
    break;
  }
  case telemetry_layout::kFloat:
    support::store_le<std::uint32_t>(p, std::bit_cast<std::uint32_t>(support::nearest_float(r)));
    break;
  case telemetry_layout::kDouble:
    support::store_le<std::uint64_t>(p, std::bit_cast<std::uint64_t>(r));
    break;
  default:
    break;
  }
}

namespace detail {

// With dataStart 1000 and bufLen 200, frame 3 starts at 1600. The frame number may equal the frame
// count, which gives the end of the last frame; the file size is not consulted here.
std::expected<std::uint64_t, std::string> frame_offset(const IbtStreamHeader& header,
                                                       std::uint64_t frame) {
  const auto off = support::checked_mul_add<std::uint64_t>(
      header.dataStart, frame, static_cast<std::uint64_t>(header.bufLen));
  // The sign needs its own test: a negative bufLen turns into a huge unsigned factor, yet frame 0
  // multiplies it to 0 and no overflow is seen.
  if (!off || header.bufLen < 0) {
    return std::unexpected("ibt 帧偏移溢出: start=" + std::to_string(header.dataStart) +
                           " + frame=" + std::to_string(frame) +
                           " × bufLen=" + std::to_string(header.bufLen));
  }
  return *off;
}

std::expected<std::uint64_t, std::string> part_header_size(const IbtStreamHeader& header) {
  const auto size = support::checked_add(header.varHeadersEnd, header.sessionInfoLen);
  if (!size) {
    return std::unexpected("ibt 头部长度溢出: " + std::to_string(header.varHeadersEnd) + " + " +
                           std::to_string(header.sessionInfoLen));
  }
  if (*size < telemetry_layout::kDiskHeaderEnd) {
    return std::unexpected("ibt 头部过短, 无法写入分段头: " + std::to_string(*size) +
                           " bytes < 144");
  }
  return *size;
}

// Delivers the range in file order, for example 10 bytes through a 4-byte buffer as 4, 4 and 2.
// The buffer must not be empty, or the loop would never advance. Each piece is overwritten by the
// next read, so the sink has to use or copy it before returning. When a read fails, the sink has
// already received the earlier pieces.
std::expected<void, std::string>
stream_bytes(const ByteSource& source, std::uint64_t offset, std::uint64_t length,
             std::span<std::uint8_t> buffer,
             const std::function<void(std::span<std::uint8_t>)>& sink) {
  while (length > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length, buffer.size()));
    auto piece = buffer.first(n);
    GL_RETURN_IF_ERROR(source.read_exact_at(offset, piece));
    sink(piece);
    offset += n; // cannot overflow: the read of [offset, offset + n) succeeded
    length -= n;
  }
  return {};
}

std::expected<void, std::string>
stream_part_header(const ByteSource& source, const IbtStreamHeader& header, std::int32_t lap,
                   std::uint64_t frame_count, std::span<std::uint8_t> buffer,
                   const std::function<void(std::span<const std::uint8_t>)>& sink) {
  // The size is checked before anything is emitted, so a header that is too short never reaches
  // the sink.
  GL_TRY_RETURN(total, part_header_size(header));

  // The patched fields live in the part's header and disk sub-header.
  namespace tl = telemetry_layout;
  constexpr std::size_t kPatched = tl::kDiskHeaderEnd;
  std::uint8_t fields[kPatched] = {};
  // Marks which bytes are replaced. The values alone cannot tell, because 0 is a valid patch, as
  // for the offset of absent session info.
  std::uint8_t mask[kPatched] = {};
  const bool has_info = header.sessionInfoLen > 0;
  const auto patch = [&](std::size_t at, std::uint32_t value) {
    support::store_le<std::uint32_t>(fields + at, value);
    std::fill(mask + at, mask + at + 4, std::uint8_t{1});
  };
  patch(tl::kSessionInfoLenAt, static_cast<std::uint32_t>(header.sessionInfoLen));
  // In the part the session info follows the variable headers directly, wherever it sits in the
  // source, so its offset becomes varHeadersEnd.
  patch(tl::kSessionInfoOffsetAt, has_info ? static_cast<std::uint32_t>(header.varHeadersEnd) : 0u);
  // A segment without a lap number (-1) counts as no lap.
  patch(tl::kSessionLapCountAt, lap >= 0 ? 1u : 0u);
  patch(tl::kRecordCountAt, static_cast<std::uint32_t>(frame_count));

  // Keeps counting across both stream_bytes calls below.
  std::uint64_t pos = 0; // position within the part
  auto patched_sink = [&](std::span<std::uint8_t> piece) {
    if (pos < kPatched) {
      // Only the first pieces overlap the fields.
      std::uint8_t* data = piece.data();
      // Patching goes byte by byte because a small buffer may split a field: with 100-byte pieces
      // and 144 patched bytes, the first piece covers 100 and the second 44.
      const std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), kPatched - pos));
      for (std::size_t i = 0; i < n; ++i) {
        if (mask[pos + i])
          data[i] = fields[pos + i];
      }
    }
    pos += piece.size();
    sink(piece);
  };
  if (auto r = stream_bytes(source, 0, header.varHeadersEnd, buffer, patched_sink); !r)
    return r;
  if (has_info) {
    if (auto r = stream_bytes(source, header.sessionInfoOffset, header.sessionInfoLen, buffer,
                              patched_sink);
        !r) {
      return r;
    }
  }
  return {};
}

} // namespace detail

std::expected<std::vector<std::uint8_t>, std::string>
build_part_header(const ByteSource& source, const IbtStreamHeader& header, std::int32_t lap,
                  std::uint64_t frame_count) {
  GL_TRY_RETURN(size, detail::part_header_size(header));
  GL_TRY_RETURN(file_size, source.size());
  // Both pieces lie inside the file (checked by the header reader), so the size is bounded by
  // twice the file length; still, never allocate more than the file can hold.
  if (*size / 2 > *file_size) {
    return std::unexpected("ibt 头部超出文件范围: " + std::to_string(*size) + " > " +
                           std::to_string(*file_size));
  }
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(*size));
  std::vector<std::uint8_t> buffer(
      static_cast<std::size_t>(std::min<std::uint64_t>(*size, detail::kIoChunk)));
  GL_TRY_RETURN(r, detail::stream_part_header(source, header, lap, frame_count, buffer,
                                              [&](std::span<const std::uint8_t> piece) {
                                                out.insert(out.end(), piece.begin(), piece.end());
                                              }));
  return out;
}

// Uses only frame_start, frame_count and source_lap of the record; frame_end is not read.
std::expected<std::vector<std::uint8_t>, std::string> extract_part(const ByteSource& source,
                                                                   const records::LapPart& part) {
  GL_TRY_RETURN(header, read_ibt_header_streaming(source));
  const IbtStreamHeader& h = *header;
  if (part.frame_count == 0)
    return std::unexpected(std::string("分段无帧: frameCount=0"));

  const auto find = [&](std::string_view name) -> const StreamChannel* {
    auto it = h.channels.find(name);
    return it == h.channels.end() ? nullptr : &it->second;
  };
  const StreamChannel* lap_ch = find("Lap");
  const StreamChannel* time_ch = find("SessionTime");

  GL_TRY_RETURN(first, detail::frame_offset(h, part.frame_start));
  const auto last_frame = support::checked_add<std::uint64_t>(part.frame_start, part.frame_count);
  if (!last_frame)
    return std::unexpected(std::string("ibt 帧范围溢出"));
  // Once this end offset is known not to overflow, the plain arithmetic on offsets in the loop
  // below cannot overflow either.
  GL_TRY_RETURN(end, detail::frame_offset(h, *last_frame));
  const std::uint64_t frames_bytes = *end - *first;

  GL_TRY_RETURN(head, build_part_header(source, h, part.source_lap, part.frame_count));

  // Reserve the whole part only when its frames exist; a range past the end of the file fails
  // at the first missing frame with the read's own error text, without a huge allocation.
  GL_TRY_RETURN(file_size, source.size());
  std::vector<std::uint8_t> out = std::move(*head);
  const std::size_t frame_len = static_cast<std::size_t>(h.bufLen);
  if (*end <= *file_size)
    out.reserve(out.size() + static_cast<std::size_t>(frames_bytes));

  // Frames are read in runs of whole frames straight into the output, then rewritten in place.
  const std::uint64_t per_read =
      std::max<std::uint64_t>(1, detail::kIoChunk / static_cast<std::uint64_t>(h.bufLen));
  double t0 = 0;
  std::uint64_t done = 0;
  while (done < part.frame_count) {
    // The last run may be shorter: 250 frames at 100 per read go as 100, 100 and 50.
    const std::uint64_t n = std::min(per_read, part.frame_count - done);
    const std::size_t at = out.size();
    // Growing may move the storage, so the spans are taken afresh after it.
    out.resize(at + static_cast<std::size_t>(n) * frame_len);
    const std::uint64_t offset = *first + done * static_cast<std::uint64_t>(h.bufLen);
    GL_RETURN_IF_ERROR(source.read_exact_at(offset, std::span(out).subspan(at)));
    for (std::uint64_t i = 0; i < n; ++i) {
      auto frame = std::span(out).subspan(at + static_cast<std::size_t>(i) * frame_len, frame_len);
      // Must be read before this frame's own time is rewritten to 0, and is kept for all later
      // runs. Times 120.5 and 121.0 become 0 and 0.5.
      if (done == 0 && i == 0 && time_ch)
        t0 = read_typed_value(frame, time_ch->offset, time_ch->type);
      if (lap_ch) {
        // Each frame loses its own lap value rather than source_lap, so a part that absorbed a
        // short segment of another lap still shows 0 throughout.
        subtract_offset(frame, lap_ch->offset, lap_ch->type,
                        read_typed_value(frame, lap_ch->offset, lap_ch->type));
      }
      if (time_ch)
        subtract_offset(frame, time_ch->offset, time_ch->type, t0);
    }
    done += n;
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string>
extract_part(const std::filesystem::path& path, const records::LapPart& part) {
  GL_TRY_RETURN(file, platform::ReadFile::open(path));
  return extract_part(FileByteSource(*file), part);
}

std::expected<std::vector<std::uint8_t>, std::string>
extract_part_verified(const std::filesystem::path& path, const records::LapPart& part) {
  auto bytes = extract_part(path, part);
  if (!bytes)
    return bytes;
  // The digest covers the rewritten part, not the raw source range, and part.md5 has to come from
  // a scan that took digests.
  const std::string actual = platform::md5_hex(*bytes);
  if (actual != part.md5) {
    return std::unexpected("MD5 校验失败: (期望 " + part.md5 + ", 实际 " + actual + ")");
  }
  return bytes;
}

} // namespace gridlune::format_ibt
