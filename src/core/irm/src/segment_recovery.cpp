/*
 * Finds segments that an earlier run left on disk without queuing them, and puts them in the
 * upload queue. A session note beside the segments holds the metadata needed to upload them, and
 * the shared base name ties the two together. Recovery lists the directory, leaves out files the
 * queue already has, checks or trims each remaining segment, queues it and then removes the note.
 * It must not run while a segment there is still being written, since that file could be cut and
 * queued.
 */
#include "gridlune/core/irm/segment_recovery.hpp"

#include <algorithm>
#include <charconv>
#include <set>
#include <system_error>
#include <tuple>

#include "format_irm/reader.hpp"
#include "gridlune/core/irm/engine.hpp"
#include "gridlune/core/irm/part_request.hpp"
#include "gridlune/core/irm/upload_queue.hpp"
#include "gridlune/logging/log.hpp"
#include "gridlune/platform/file.hpp"
#include "gridlune/platform/path_text.hpp"
#include "gridlune/platform/replace_file.hpp"
#include "gridlune/support/propagate.hpp"

namespace gridlune::core::irm {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNoteSuffix = ".session.json";
constexpr std::string_view kSegmentSuffix = ".irm";
// A segment never grows much past the cap; anything far larger is not one of ours.
constexpr std::uint64_t kLargestSegment = 4 * kSegmentMaxBytes;

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Whole was left untouched, Cut was shortened on disk, and No means the file must not be queued;
// the reason is then in why.
enum class Readable { Whole, Cut, No };

// Whether the segment can be sent: a readable header followed by whole records. A segment that
// ends inside a record (the one open when the process died) is cut back to its last whole record.
Readable make_readable(const fs::path& path, std::string& why) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) {
    why = ec.message();
    return Readable::No;
  }
  // Checked before reading, because the whole file is loaded into memory.
  if (size > kLargestSegment) {
    why = "file too large for a segment";
    return Readable::No;
  }
  auto bytes = platform::read_whole_file(path);
  if (!bytes) {
    why = bytes.error();
    return Readable::No;
  }
  auto header = format_irm::read_irm_header(*bytes);
  if (!header) {
    why = header.error().to_string();
    return Readable::No;
  }
  format_irm::IrmRecordCursor cursor(*bytes, header->header_len);
  for (;;) {
    // There are two ways to stop: an error means the bytes ended within a record, while an empty
    // result means the end fell exactly on a record boundary.
    auto record = cursor.next();
    if (!record)
      break; // ends inside a record
    if (!*record)
      return Readable::Whole;
  }
  // The offset is used as the end of the last whole record. The file itself is shortened, so the
  // later upload sends the trimmed content.
  fs::resize_file(path, cursor.offset(), ec);
  if (ec) {
    why = ec.message();
    return Readable::No;
  }
  return Readable::Cut;
}

} // namespace

fs::path session_note_path(const fs::path& recordings_dir, std::string_view base_name) {
  return recordings_dir / (std::string(base_name) + std::string(kNoteSuffix));
}

std::expected<void, std::string> write_session_note(const fs::path& recordings_dir,
                                                    std::string_view base_name,
                                                    const records::IrmPartMeta& meta) {
  GL_TRY_RETURN(text, records::to_json(meta));
  return platform::write_file_replacing(session_note_path(recordings_dir, base_name), *text);
}

void remove_session_note(const fs::path& recordings_dir, std::string_view base_name) {
  std::error_code ec;
  // Errors are dropped, so removing a note that does not exist is harmless.
  fs::remove(session_note_path(recordings_dir, base_name), ec);
}

// Splits at the last underscore, because the base may contain others: "a_b_012.irm" gives base
// "a_b" and number 12. At least three digits are required, matching the zero-padded names that
// segment_file_name() makes, and longer numbers such as 1000 pass too.
std::optional<SegmentName> parse_segment_name(std::string_view name) {
  if (!ends_with(name, kSegmentSuffix))
    return std::nullopt;
  name.remove_suffix(kSegmentSuffix.size());
  const auto underscore = name.rfind('_');
  if (underscore == std::string_view::npos || underscore == 0)
    return std::nullopt;
  const std::string_view digits = name.substr(underscore + 1);
  if (digits.size() < 3 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  SegmentName out;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out.number);
  // A digit run too large for the number type, such as 4294967296 for 32 bits, is refused rather
  // than wrapped.
  if (ec != std::errc() || end != digits.data() + digits.size())
    return std::nullopt;
  out.base = std::string(name.substr(0, underscore));
  return out;
}

RecoveryReport recover_unqueued_segments(UploadQueue& queue) {
  RecoveryReport report;
  const fs::path& dir = queue.recordings_dir();
  std::error_code ec;
  if (dir.empty() || !fs::is_directory(dir, ec))
    return report;

  std::set<fs::path> named;
  // Paths are resolved so that two spellings of one file compare equal. waiting() leaves out parts
  // being attempted, so recovery has to run before a worker takes one, or that part could be
  // queued twice.
  for (const auto& p : queue.waiting())
    named.insert(resolved_path(p.path));

  struct Found {
    std::string base;
    std::uint32_t number;
    fs::path path;
  };
  std::vector<Found> segments;
  std::vector<std::string> notes;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    // The link itself is examined, not its target, so symbolic links are passed over. An error on
    // one entry is cleared to keep it from ending the listing.
    const auto status = it->symlink_status(ec);
    if (ec || !fs::is_regular_file(status)) {
      ec.clear();
      continue;
    }
    auto name = platform::path_to_text(it->path().filename());
    if (ends_with(name, kNoteSuffix)) {
      notes.push_back(name.substr(0, name.size() - kNoteSuffix.size()));
    } else if (auto seg = parse_segment_name(name)) {
      segments.push_back({std::move(seg->base), seg->number, it->path()});
    }
  }
  if (ec) {
    logging::warn(kIrmUploadTarget, "无法列出录制目录，跳过遗留分片的恢复: {}", ec.message());
    return report;
  }
  if (notes.empty())
    return report;
  // Numbers compare as integers, so part 1000 follows 999, which sorting by file name would not
  // give.
  std::sort(segments.begin(), segments.end(), [](const Found& a, const Found& b) {
    return std::tie(a.base, a.number) < std::tie(b.base, b.number);
  });

  for (const auto& base : notes) {
    auto text = platform::read_whole_file(session_note_path(dir, base));
    std::optional<records::IrmPartMeta> meta;
    if (text) {
      auto parsed = records::from_json<records::IrmPartMeta>(
          std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
      if (parsed)
        meta = std::move(*parsed);
    }
    if (!meta) {
      logging::warn(kIrmUploadTarget, "录制会话记录无法读取，其遗留分片保留在本地: {}", base);
      // Without metadata the segments cannot be sent, so the note stays in place with them and a
      // later run can try again.
      continue;
    }
    for (const auto& seg : segments) {
      if (seg.base != base || named.contains(resolved_path(seg.path)))
        continue;
      std::string why;
      const Readable r = make_readable(seg.path, why);
      if (r == Readable::No) {
        logging::warn(kIrmUploadTarget, "遗留分片无法读取，保留在本地不上传: {}（{}）",
                      platform::path_to_text(seg.path), why);
        report.skipped.push_back(seg.path);
        continue;
      }
      logging::info(kIrmUploadTarget, "恢复未入队的 IRM 分片 part#{}{}: {}", seg.number,
                    r == Readable::Cut ? "（截至最后一条完整记录）" : "",
                    platform::path_to_text(seg.path));
      if (!queue.enqueue(seg.path, *meta, seg.number))
        continue;
      report.queued.push_back(seg.path);
      if (r == Readable::Cut)
        report.cut.push_back(seg.path);
    }
    // Removed after the queuing, since each enqueue() rewrites the queue file first: a crash in
    // between leaves the note, and the next run skips parts still waiting. Skipped segments stay
    // on disk, but with their note gone they are not examined again.
    remove_session_note(dir, base);
    ++report.notes_removed;
  }
  return report;
}

} // namespace gridlune::core::irm
