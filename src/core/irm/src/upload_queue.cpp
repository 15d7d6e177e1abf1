/*
 * Keeps the list of segments still to be uploaded, in memory and in a JSON file that survives a
 * restart. A part moves from waiting to attempting when a worker takes it, then is put back,
 * settled as uploaded, or settled as failed with its updated retry data. The file lists both
 * groups, so a part in the middle of an upload is waiting again after a crash. One mutex guards
 * both lists, and paths outside the recordings directory are refused on loading and on queuing.
 */
#include "gridlune/core/irm/upload_queue.hpp"

#include <algorithm>
#include <string_view>
#include <system_error>

#include "gridlune/core/irm/part_request.hpp"
#include "gridlune/core/paths/stored_file.hpp"
#include "gridlune/logging/log.hpp"
#include "gridlune/platform/path_text.hpp"
#include "gridlune/platform/replace_file.hpp"
#include "gridlune/records/text_reader.hpp"
#include "gridlune/records/writer.hpp"

namespace gridlune::core::irm {

namespace fs = std::filesystem;
using records::PendingPart;

namespace {

// The path alone identifies a part, because a failed attempt comes back with other fields changed.
bool same_part(const PendingPart& a, const PendingPart& b) {
  return a.path == b.path;
}

} // namespace

// Makes paths comparable by resolving links and dots. Parts of the path that do not exist are
// allowed, and if resolving fails, the path is tidied as text instead.
fs::path resolved_path(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  if (ec)
    abs = p;
  fs::path canon = fs::weakly_canonical(abs, ec);
  return ec ? abs.lexically_normal() : canon;
}

// With folder /rec, "/rec/a.irm" gives the relative path "a.irm" and is inside; "/rec2/a.irm"
// gives "../rec2/a.irm" and is not, which a plain text prefix test would get wrong. The folder
// itself does not count as inside.
bool path_inside(const fs::path& path, const fs::path& folder) {
  if (path.empty() || folder.empty())
    return false;
  const fs::path rel = resolved_path(path).lexically_relative(resolved_path(folder));
  if (rel.empty() || rel == ".")
    return false;
  const auto first = *rel.begin();
  return first != ".." && !rel.is_absolute();
}

UploadQueue::UploadQueue(fs::path queue_file, fs::path recordings_dir)
    : file_(std::move(queue_file)), recordings_(std::move(recordings_dir)) {
  load();
}

void UploadQueue::load() {
  auto stored = paths::read_stored_text(file_, kUploadQueueFileLimit);
  if (stored.state == paths::StoredState::Missing)
    return;
  if (stored.state == paths::StoredState::Unreachable) {
    logging::warn(kIrmUploadTarget, "读取 IRM 上传队列失败（按空队列处理）: {}", stored.problem);
    return;
  }
  std::vector<PendingPart> parts;
  bool whole = true;
  if (stored.state == paths::StoredState::Unusable) {
    whole = false;
  } else if (auto all = PendingPart::read_queue(stored.text)) {
    parts = std::move(*all);
  } else {
    // Keep what can be read: one damaged record must not cost the user every other segment.
    whole = false;
    stored.problem = std::move(all.error());
    if (auto value = records::parse_value(stored.text); value && value->is_array()) {
      for (const auto& element : value->as_array()) {
        // Each element is turned back into text and parsed alone, so one that fails is skipped
        // without affecting the others.
        if (auto one = PendingPart::from_json(records::to_compact(element)))
          parts.push_back(std::move(*one));
      }
    }
  }
  if (!whole && paths::set_aside(file_, stored, kIrmUploadTarget) && !parts.empty())
    logging::warn(kIrmUploadTarget, "IRM 上传队列中可读的 {} 个分片已保留", parts.size());
  const std::size_t before = parts.size();
  std::erase_if(parts, [this](const PendingPart& p) {
    if (path_inside(p.path, recordings_))
      return false;
    logging::warn(kIrmUploadTarget, "IRM 上传队列中的分片不在录制目录内，已丢弃: {}",
                  paths::log_preview(platform::path_to_text(p.path)));
    return true;
  });
  std::lock_guard lock(mutex_);
  waiting_ = std::move(parts);
  // Written back only if the contents now differ from the file, through damage or dropped parts; a
  // clean load leaves the file alone.
  if (!whole || waiting_.size() != before)
    persist_locked();
}

// The caller must hold mutex_. A failed write is logged and the lists in memory stay in use, so
// the next change tries again with the full contents.
void UploadQueue::persist_locked() const {
  // Parts whose path has no UTF-8 text cannot be written; they are left out of the file rather
  // than freezing it at an older content for every later change.
  std::string text = "[";
  bool first = true;
  const auto add = [&](const PendingPart& p) {
    auto one = p.serialize();
    if (!one)
      return;
    if (!first)
      text += ',';
    first = false;
    text += *one;
  };
  // Parts being attempted come first, so after a restart they are also first in line.
  for (const auto& p : attempting_)
    add(p);
  for (const auto& p : waiting_)
    add(p);
  text += ']';
  std::error_code ec;
  if (file_.has_parent_path())
    fs::create_directories(file_.parent_path(), ec);
  if (auto written = platform::write_file_replacing(file_, text); !written)
    logging::warn(kIrmUploadTarget, "写入 IRM 上传队列失败: {}", written.error());
}

bool UploadQueue::enqueue(const fs::path& path, const records::IrmPartMeta& meta,
                          std::uint32_t part_index) {
  if (!path_inside(path, recordings_)) {
    logging::warn(kIrmUploadTarget, "分片不在录制目录内，不入队: {}", platform::path_to_text(path));
    return false;
  }
  PendingPart part;
  part.path = path;
  part.meta = meta;
  part.part_index = part_index;
  // A trial run for the warning alone: the part is queued in memory even if it cannot be written
  // to the file.
  if (!part.serialize())
    logging::warn(kIrmUploadTarget, "分片路径无法写入队列文件（仅在本次运行中上传）: {}",
                  platform::path_to_text(path));
  std::lock_guard lock(mutex_);
  waiting_.push_back(std::move(part));
  persist_locked();
  return true;
}

// Takes the first part in queue order whose retry time has come, so one that is still waiting for
// its retry does not hold up those behind it. The file is not rewritten, because the part is still
// unfinished and must remain listed.
std::optional<PendingPart> UploadQueue::take_due(std::uint64_t now_ms) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(waiting_.begin(), waiting_.end(),
                         [now_ms](const PendingPart& p) { return p.next_retry_ms <= now_ms; });
  if (it == waiting_.end())
    return std::nullopt;
  PendingPart part = std::move(*it);
  waiting_.erase(it);
  attempting_.push_back(part);
  return part;
}

// Returns a part unchanged, with no attempt counted. The file already lists it, so nothing is
// written.
void UploadQueue::put_back(const PendingPart& part) {
  std::lock_guard lock(mutex_);
  std::erase_if(attempting_, [&](const PendingPart& p) { return same_part(p, part); });
  waiting_.insert(waiting_.begin(), part);
}

void UploadQueue::settle_uploaded(const PendingPart& part) {
  std::lock_guard lock(mutex_);
  std::erase_if(attempting_, [&](const PendingPart& p) { return same_part(p, part); });
  persist_locked();
}

void UploadQueue::settle_failed(const PendingPart& updated) {
  std::lock_guard lock(mutex_);
  std::erase_if(attempting_, [&](const PendingPart& p) { return same_part(p, updated); });
  // Goes to the front, so once its retry time has come it is chosen before newer parts. This one
  // is written to disk, since the retry data changed.
  waiting_.insert(waiting_.begin(), updated);
  persist_locked();
}

// Covers waiting parts only; those being attempted are left to their worker. The removed parts are
// returned so the caller can deal with them.
std::vector<PendingPart> UploadQueue::drop_parts_without_file() {
  std::lock_guard lock(mutex_);
  std::vector<PendingPart> gone;
  std::erase_if(waiting_, [&](const PendingPart& p) {
    std::error_code ec;
    const auto status = fs::symlink_status(p.path, ec);
    // Only a file known to be absent: a folder that cannot be read right now proves nothing.
    if (status.type() != fs::file_type::not_found)
      return false;
    gone.push_back(p);
    return true;
  });
  if (!gone.empty())
    persist_locked();
  return gone;
}

QueueCounts UploadQueue::counts() const {
  std::lock_guard lock(mutex_);
  QueueCounts c;
  c.pending = waiting_.size();
  // Parts being attempted are in neither figure. With three waiting parts, one of which has failed
  // before, pending is 3 and retrying is 1.
  c.retrying = static_cast<std::uint64_t>(std::count_if(
      waiting_.begin(), waiting_.end(), [](const PendingPart& p) { return p.attempts > 0; }));
  return c;
}

// Returns a copy, so the caller can go through it without holding the lock while the queue
// changes.
std::vector<PendingPart> UploadQueue::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

} // namespace gridlune::core::irm
