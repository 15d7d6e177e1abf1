/*
 * Parses an IBT file into an IbtFile, from memory or from an open file. The public functions wrap
 * their input in a source with length and read, and parse_from does the rest in a fixed order:
 * header, variable table, session info, start of the frame data, frame count, range check, frames.
 * A variable table or session block outside the file is not read and is no error in itself,
 * whereas a frame range outside it is.
 */
#include "format_ibt/ibt_file.hpp"

#include <algorithm>
#include <optional>

#include "gridlune/platform/file.hpp"
#include "gridlune/support/checked.hpp"
#include "gridlune/support/propagate.hpp"
#include "session_info_internal.hpp"
#include "str_cat.hpp"
#include "text_field.hpp"

namespace gridlune::format_ibt {

using support::checked_add;
using support::checked_mul;

const IbtVar* IbtFile::find_var(std::string_view name) const {
  // var_index maps a name to a position in vars; the pointer returned points into vars and lasts
  // only until that vector changes.
  const auto it = var_index.find(name);
  return it == var_index.end() ? nullptr : &vars[it->second];
}

namespace {

// Bytes already in memory.
class MemorySource {
public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::int64_t length() const { return static_cast<std::int64_t>(bytes_.size()); }
  // [offset, offset + out.size()) is inside the bytes (checked by the caller).
  std::expected<void, std::string> read(std::int64_t offset, std::span<std::uint8_t> out) const {
    std::copy_n(bytes_.data() + offset, out.size(), out.data());
    return {};
  }

private:
  std::span<const std::uint8_t> bytes_;
};

// An open file read piecewise, so that only the frame block is held at full size.
class FileSource {
public:
  FileSource(const platform::ReadFile& file, std::int64_t length) : file_(&file), length_(length) {}
  std::int64_t length() const { return length_; }
  std::expected<void, std::string> read(std::int64_t offset, std::span<std::uint8_t> out) const {
    return file_->read_exact_at(static_cast<std::uint64_t>(offset), out);
  }

private:
  // Borrowed: the open file must outlive the parse.
  const platform::ReadFile* file_;
  std::int64_t length_;
};

template <class Source>
std::expected<void, std::string> parse_from(IbtFile& f, const Source& src,
                                            bool read_frames = true) {
  const std::int64_t len = src.length();
  if (len < kMainHeaderSize) {
    return std::unexpected(
        detail::str_cat("ibt 文件太小: ", len, " bytes < ", kMainHeaderSize, " 最小"));
  }
  std::uint8_t head[kDiskHeaderEnd] = {};
  // Files shorter than kDiskHeaderEnd are accepted from kMainHeaderSize up, so only the bytes
  // present are read.
  const std::size_t head_len = static_cast<std::size_t>(std::min(len, kDiskHeaderEnd));
  GL_RETURN_IF_ERROR(src.read(0, std::span(head, head_len)));

  const std::span<const std::uint8_t> head_bytes(head, head_len);
  const telemetry_layout::Header h = *telemetry_layout::decode_header(head_bytes); // len ≥ 112
  f.ver = h.ver;
  f.status = h.status;
  f.tickRate = h.tick_rate;
  f.sessionInfoUpdate = h.session_info_update;
  f.sessionInfoLen = h.session_info_len;
  f.sessionInfoOffset = h.session_info_offset;
  f.numVars = h.num_vars;
  f.varHeaderOffset = h.var_header_offset;
  f.numBuf = h.num_buf;
  f.bufLen = h.buf_len;
  if (const auto disk = telemetry_layout::decode_disk_header(head_bytes)) {
    f.sessionStartDate = disk->session_start_date;
    f.sessionStartTime = disk->session_start_time;
    f.sessionEndTime = disk->session_end_time;
    f.sessionLapCount = disk->session_lap_count;
    f.sessionRecordCount = disk->session_record_count;
  }

  // Variable table: read only when it lies wholly inside the file; otherwise no variables.
  // All values are 32-bit, so the 64-bit sums below cannot overflow.
  const std::int64_t var_off = f.varHeaderOffset;
  const std::int64_t var_end = var_off + std::int64_t{f.numVars} * kVarHeaderSize;
  if (var_off >= 0 && var_end <= len && f.numVars > 0) {
    std::vector<std::uint8_t> table(static_cast<std::size_t>(var_end - var_off));
    GL_RETURN_IF_ERROR(src.read(var_off, table));
    f.vars.reserve(static_cast<std::size_t>(f.numVars));
    for (std::int32_t i = 0; i < f.numVars; ++i) {
      // Inside the table, which holds numVars whole headers.
      const auto rec = *telemetry_layout::decode_var_header(
          std::span(table).subspan(static_cast<std::size_t>(i) * kVarHeaderSize));
      f.vars.push_back({detail::text_field(rec.name_field), detail::text_field(rec.desc_field),
                        detail::text_field(rec.unit_field), rec.type, rec.offset, rec.count});
    }
  }
  f.var_index.reserve(f.vars.size());
  // Of two variables with one name the later wins. Positions are stored rather than pointers, so
  // the index stays right when vars is moved or copied along with it.
  for (std::size_t i = 0; i < f.vars.size(); ++i)
    f.var_index.insert_or_assign(f.vars[i].name, i);

  // Session info, when the header locates a block inside the file.
  const std::int64_t si_off = f.sessionInfoOffset;
  const std::int64_t si_len = f.sessionInfoLen;
  if (detail::session_block_inside(si_off, si_len, len)) {
    std::vector<std::uint8_t> block(static_cast<std::size_t>(si_len));
    GL_RETURN_IF_ERROR(src.read(si_off, block));
    f.session = detail::parse_session_block(block);
  }

  // Frame-data start: after the session info when that starts within 1 MiB after the variable
  // table, else right after the table.
  std::int64_t start = var_end;
  // si_off and si_len count here even when the block was not read. With var_end 1584, si_off 1584
  // and si_len 2000, start is 3584; if that is past the end of the file, the range check below
  // fails.
  if (si_off >= var_end && si_off < var_end + kSessionInfoAdjacentWindow)
    start = si_off + si_len;

  // Frame count. A non-positive frame size means the file has no frames, whatever its record
  // count says: a tiny file must never claim billions of frames.
  std::int64_t frames = 0;
  if (f.bufLen > 0) {
    // A positive record count is taken as written and is tested against the file length only in
    // the range check below.
    if (f.sessionRecordCount > 0) {
      frames = f.sessionRecordCount;
    } else {
      const std::int64_t info_start = std::max<std::int64_t>(0, si_off);
      // Without a record count the frames are counted from the space. A session block that begins
      // after start bounds them; otherwise they run to the end of the file. From start 3584 with a
      // length of 10900 and bufLen 1000, 7316 / 1000 gives 7, and the 316 bytes left over are
      // ignored.
      const std::int64_t end = start < info_start ? info_start : len;
      frames = end < start ? 0 : (end - start) / f.bufLen;
    }
  }
  const std::int64_t buf_len = std::max<std::int64_t>(0, f.bufLen);
  const auto total = checked_mul(frames, buf_len);
  const auto block_end = total ? checked_add(start, *total) : std::nullopt;
  // Tested before frame_data is resized, so a false record count cannot cause a huge allocation. A
  // count of 8 in the example above would end at 11584, past 10900. With no frames the total is 0,
  // and the parse succeeds if start is inside the file.
  if (start < 0 || start > len || !total || *total < 0 || !block_end || *block_end > len) {
    return std::unexpected(detail::str_cat("帧缓冲区越界: start=", start,
                                           " + buftotal=", frames * buf_len, " > filelen=", len,
                                           ", numFrames=", frames));
  }

  // Layout only: frame_count and data_start are set after the same checks, and frame_data is left
  // as it was.
  if (!read_frames) {
    f.frame_count = static_cast<std::uint64_t>(frames);
    f.data_start = static_cast<std::uint64_t>(start);
    return {};
  }
  f.frame_data.resize(static_cast<std::size_t>(*total));
  if (*total > 0) {
    GL_RETURN_IF_ERROR(src.read(start, f.frame_data));
  }
  f.frame_count = static_cast<std::uint64_t>(frames);
  f.data_start = static_cast<std::uint64_t>(start);
  return {};
}

} // namespace

// Expects a fresh IbtFile, because variables are appended to vars. After an error the fields
// filled so far remain.
std::expected<void, std::string> parse_ibt(IbtFile& file, std::span<const std::uint8_t> bytes) {
  return parse_from(file, MemorySource(bytes));
}

std::expected<IbtFile, std::string> parse_ibt_bytes(std::span<const std::uint8_t> bytes) {
  IbtFile file;
  GL_RETURN_IF_ERROR(parse_ibt(file, bytes));
  return file;
}

std::expected<IbtFile, std::string> parse_ibt_file(const std::filesystem::path& path) {
  GL_TRY_RETURN(handle, platform::ReadFile::open(path));
  return parse_ibt_file(*handle, true);
}

std::expected<IbtFile, std::string> parse_ibt_file(const platform::ReadFile& source,
                                                   bool read_frames) {
  const platform::ReadFile* handle = &source;
  GL_TRY_RETURN(size, handle->size());
  // Sources give their length as a signed 64-bit number, so a larger size must be refused before
  // the cast.
  if (*size > static_cast<std::uint64_t>(INT64_MAX)) {
    return std::unexpected(detail::str_cat("ibt 头部无效: 文件长度 ", *size));
  }
  IbtFile file;
  if (auto r = parse_from(file, FileSource(*handle, static_cast<std::int64_t>(*size)), read_frames);
      !r) {
    return std::unexpected(r.error());
  }
  return file;
}

} // namespace gridlune::format_ibt
