/*
 * Detects runs that ended without a normal exit by means of one small locked file. Opening takes
 * the lock, reads what the previous run left and only then writes this run's content; later the
 * file is rewritten when a crash is queued, or emptied at a normal exit. Writing and emptying
 * share the marker's mutex, and both do nothing when the file could not be opened or locked.
 */
#include "gridlune/core/analytics/crash_marker.hpp"

#include <expected>
#include <system_error>

#include "gridlune/core/paths/stored_file.hpp"
#include "gridlune/logging/log.hpp"
#include "gridlune/platform/file_metadata.hpp"
#include "gridlune/platform/os_error.hpp"
#include "gridlune/support/text.hpp"
#include "log_targets.hpp"
#include "trim.hpp"

namespace gridlune::core::analytics {

namespace fs = std::filesystem;
using targets::kCrash;

namespace {

// The marker object exists even here, so callers need no null check; it just holds no file.
MarkerOpening inactive(std::uint64_t now_ms) {
  return {std::make_unique<SessionMarker>(std::nullopt, now_ms), false, 0};
}

// The marker is written in place, so only a regular file of its own will do: a link would lead
// the writes to another file, a FIFO or device would be read without end. Anything else found
// at its name is moved aside, as the other stored files are, and the marker made anew.
std::expected<platform::LockableFile, std::string> open_marker_file(const fs::path& path) {
  auto file = platform::LockableFile::open(path);
  if (file)
    return file;
  auto entry = platform::entry_status(path);
  // Only something that is not a plain file of its own is moved aside. A missing entry, or a
  // regular file that failed for a reason other than extra hard links, stays as it is and the
  // first error is returned.
  if (!entry || entry->kind == platform::EntryKind::Missing ||
      (entry->kind == platform::EntryKind::RegularFile && file.error() != platform::kHasOtherLinks))
    return file;
  paths::StoredText found;
  found.state = paths::StoredState::Unusable;
  found.problem = file.error();
  found.seen = *entry;
  if (!paths::set_aside(path, found, kCrash))
    return file;
  // The name is free now, so a single second attempt decides the result.
  return platform::LockableFile::open(path);
}

} // namespace

MarkerOpening open_session_marker(const fs::path& folder, std::string_view version,
                                  std::uint64_t now_ms) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    logging::warn(kCrash, "打开会话标记失败（本次不参与崩溃检测）: {}",
                  platform::os_error_text(ec));
    return inactive(now_ms);
  }
  auto file = open_marker_file(folder / kMarkerFileName);
  if (!file) {
    logging::warn(kCrash, "打开会话标记失败（本次不参与崩溃检测）: {}", file.error());
    return inactive(now_ms);
  }
  // The lock must be held before reading: content under another instance's lock belongs to a run
  // still going on and says nothing about a crash.
  if (auto locked = file->try_lock_exclusive(); !locked) {
    logging::info(kCrash, "会话标记已被其他实例持有（{}），本次不参与崩溃检测", locked.error());
    return inactive(now_ms);
  }

  std::optional<MarkerContent> previous;
  auto text = file->read_all(kMarkerFileLimit);
  if (!text && text.error() == platform::kFileTooLarge) {
    // If the size cannot be queried, the message uses 4097, the smallest size over the limit.
    std::uint64_t size = kMarkerFileLimit + 1;
    if (auto now = file->size())
      size = *now;
    logging::warn(kCrash, "会话标记解析失败（不补报异常结束）: {}",
                  paths::too_large_text(size, kMarkerFileLimit));
  }
  if (text && support::is_valid_utf8(*text)) {
    // Empty text is what a normal exit leaves, so it sets no previous content and gives no
    // warning.
    if (const std::string_view trimmed = detail::trim_white_space(*text); !trimmed.empty()) {
      if (auto parsed = MarkerContent::from_json(trimmed))
        previous = std::move(*parsed);
      else
        logging::warn(kCrash, "会话标记解析失败（不补报异常结束）: {}",
                      paths::log_preview(parsed.error()));
    }
  }

  MarkerOpening opening{std::make_unique<SessionMarker>(std::move(*file), now_ms), false, 0};
  // Must follow the read above, since writing truncates the file and would destroy the previous
  // run's content.
  write_marker(*opening.marker, MarkerContent{now_ms, std::string(version), false});

  if (previous && !previous->panic_recorded) {
    // Only an unflagged marker of the same version counts as unclean. After a version change it is
    // taken for an upgrade restart and merely logged.
    if (previous->app_version == version) {
      opening.previous_unclean = true;
      opening.previous_started_at_ms = previous->started_at_ms;
    } else {
      logging::info(kCrash, "上次会话标记版本为 {}（当前 {}），按升级重启处理，不补报异常结束",
                    previous->app_version, version);
    }
  }
  return opening;
}

void write_marker(SessionMarker& marker, const MarkerContent& content) {
  if (!marker.active())
    return;
  std::lock_guard lock(marker.mutex_);
  const std::string text = content.serialize();
  // Truncating first matters because new content can be shorter: going from false to true saves
  // one character, and the old closing brace would otherwise remain and spoil the JSON.
  auto done = marker.file_->truncate();
  if (done)
    done = marker.file_->write(text);
  if (!done)
    logging::warn(kCrash, "写入会话标记失败: {}", done.error());
}

void mark_panic_recorded(SessionMarker& marker, std::string_view version) {
  // Repeats this run's original start time, so only the flag changes.
  write_marker(marker, MarkerContent{marker.started_at_ms(), std::string(version), true});
}

void mark_clean_exit(SessionMarker& marker) {
  if (!marker.active())
    return;
  std::lock_guard lock(marker.mutex_);
  // Zero length is the sign of a normal exit. A later write_marker would fill the file again and
  // undo it, so this belongs at the end of the run.
  if (auto done = marker.file_->truncate(); !done)
    logging::warn(kCrash, "清空会话标记失败: {}", done.error());
}

} // namespace gridlune::core::analytics
