#include "format_ibt/ibt_file.hpp"

#include <algorithm>
#include <optional>

#include "gridlune/platform/file.hpp"
#include "gridlune/support/byte_order.hpp"
#include "gridlune/support/checked.hpp"
#include "gridlune/support/propagate.hpp"
#include "session_info_internal.hpp"
#include "str_cat.hpp"
#include "text_field.hpp"

namespace gridlune::format_ibt {

using support::checked_add;
using support::checked_mul;

const IbtVar* IbtFile::find_var(std::string_view name) const {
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
  const std::size_t head_len = static_cast<std::size_t>(std::min(len, kDiskHeaderEnd));
  GL_RETURN_IF_ERROR(src.read(0, std::span(head, head_len)));

  f.ver = support::load_le<std::int32_t>(head + 0);
  f.status = support::load_le<std::int32_t>(head + 4);
  f.tickRate = support::load_le<std::int32_t>(head + 8);
  f.sessionInfoUpdate = support::load_le<std::int32_t>(head + 12);
  f.sessionInfoLen = support::load_le<std::int32_t>(head + 16);
  f.sessionInfoOffset = support::load_le<std::int32_t>(head + 20);
  f.numVars = support::load_le<std::int32_t>(head + 24);
  f.varHeaderOffset = support::load_le<std::int32_t>(head + 28);
  f.numBuf = support::load_le<std::int32_t>(head + 32);
  f.bufLen = support::load_le<std::int32_t>(head + 36);
  if (len >= kDiskHeaderEnd) {
    f.sessionStartDate = support::load_le<std::int64_t>(head + 112);
    f.sessionStartTime = support::load_le<double>(head + 120);
    f.sessionEndTime = support::load_le<double>(head + 128);
    f.sessionLapCount = support::load_le<std::int32_t>(head + 136);
    f.sessionRecordCount = support::load_le<std::int32_t>(head + 140);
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
      const std::uint8_t* p = table.data() + static_cast<std::size_t>(i) * kVarHeaderSize;
      IbtVar v;
      v.name = detail::text_field(p + 16, 32);
      v.desc = detail::text_field(p + 48, 64);
      v.unit = detail::text_field(p + 112, 32);
      v.type = support::load_le<std::int32_t>(p);
      v.offset = support::load_le<std::int32_t>(p + 4);
      v.count = support::load_le<std::int32_t>(p + 8);
      f.vars.push_back(std::move(v));
    }
  }
  f.var_index.reserve(f.vars.size());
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
  if (si_off >= var_end && si_off < var_end + kSessionInfoAdjacentWindow)
    start = si_off + si_len;

  // Frame count. A non-positive frame size means the file has no frames, whatever its record
  // count says: a tiny file must never claim billions of frames.
  std::int64_t frames = 0;
  if (f.bufLen > 0) {
    if (f.sessionRecordCount > 0) {
      frames = f.sessionRecordCount;
    } else {
      const std::int64_t info_start = std::max<std::int64_t>(0, si_off);
      const std::int64_t end = start < info_start ? info_start : len;
      frames = end < start ? 0 : (end - start) / f.bufLen;
    }
  }
  const std::int64_t buf_len = std::max<std::int64_t>(0, f.bufLen);
  const auto total = checked_mul(frames, buf_len);
  const auto block_end = total ? checked_add(start, *total) : std::nullopt;
  if (start < 0 || start > len || !total || *total < 0 || !block_end || *block_end > len) {
    return std::unexpected(detail::str_cat("帧缓冲区越界: start=", start,
                                           " + buftotal=", frames * buf_len, " > filelen=", len,
                                           ", numFrames=", frames));
  }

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
