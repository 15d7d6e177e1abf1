/*
 * Writes the frames of one recording session into numbered segment files and collects the paths of
 * those that are closed. Frames go to the current writer; a change of variable headers finishes it
 * and starts another under the same base name. One shared counter numbers files across all the
 * writers. Closed paths build up until take_closed() or finish() hands them over, and after
 * finish() no more frames are accepted.
 */
#include "gridlune/core/irm/session_recorder.hpp"

#include <cstdio>
#include <set>
#include <system_error>

#include "gridlune/core/irm/segment_recovery.hpp"
#include "gridlune/platform/path_text.hpp"
#include "gridlune/support/propagate.hpp"

namespace gridlune::core::irm {

namespace {

std::string two(int v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

} // namespace

// Works byte by byte: "a b/c" becomes "a_b_c", and a two-byte UTF-8 character becomes two
// underscores. The result has at most 64 characters, and an empty id becomes "session", so the
// name is never blank.
std::string file_safe_session_id(std::string_view id) {
  std::string out;
  for (char c : id) {
    if (out.size() == 64)
      break;
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_';
    out.push_back(keep ? c : '_');
  }
  return out.empty() ? "session" : out;
}

std::string recording_base_name(std::string_view unique_id, const platform::LocalDateTime& at) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d_%s%s%s", at.year, at.month, at.day,
                two(at.hour).c_str(), two(at.minute).c_str(), two(at.second).c_str());
  return file_safe_session_id(unique_id) + "_" + stamp;
}

// The number is padded to three digits but not limited to them: 7 gives "_007" and 1000 gives
// "_1000". parse_segment_name() reads both back.
std::string segment_file_name(std::string_view base_name, std::uint32_t number) {
  char n[16];
  std::snprintf(n, sizeof n, "%03u", static_cast<unsigned>(number));
  return std::string(base_name) + "_" + n + ".irm";
}

// Adds "-2", "-3" and so on until no file starts with the base plus an underscore and no note has
// that base, so a new session cannot mix its segments with older ones. If the directory cannot be
// listed, no names are known and the base comes back unchanged.
std::string free_base_name(const std::filesystem::path& recordings_dir, std::string base_name) {
  std::set<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(recordings_dir, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    names.insert(platform::path_to_text(it->path().filename()));
  const auto taken = [&](const std::string& base) {
    const std::string prefix = base + "_";
    // In a sorted set, the first name not below the prefix starts with it if any name does, so one
    // lookup is enough.
    const auto next = names.lower_bound(prefix);
    return (next != names.end() && next->starts_with(prefix)) ||
           names.contains(
               platform::path_to_text(session_note_path(recordings_dir, base).filename()));
  };
  if (!taken(base_name))
    return base_name;
  for (std::uint32_t n = 2;; ++n) {
    std::string candidate = base_name + "-" + std::to_string(n);
    if (!taken(candidate))
      return candidate;
  }
}

std::expected<format_irm::IrmWriter, std::string>
SessionRecorder::new_writer(const format_irm::IrmLayout& layout) {
  // The factory ignores the writer's segment index: numbers run on over all writers of the
  // session through the shared counter.
  auto factory = [dir = dir_, base = base_name_, created = created_,
                  counter = counter_](std::uint32_t) {
    const std::uint32_t number = counter->fetch_add(1);
    auto path = dir / segment_file_name(base, number);
    std::lock_guard lock(created->mutex);
    created->paths.push_back(path);
    return path;
  };
  auto writer = format_irm::IrmWriter::create(layout, std::move(factory), max_bytes_, *files_);
  if (!writer)
    return std::unexpected("创建 Writer 失败: " + writer.error().to_string());
  // The first segment is opened now, so a directory that cannot be written fails here rather than
  // at the first frame.
  if (auto opened = writer->open_segment(); !opened)
    return std::unexpected("创建 Writer 失败: " + opened.error().to_string());
  return std::move(*writer);
}

std::expected<SessionRecorder, std::string> SessionRecorder::open(
    std::filesystem::path recordings_dir, std::string unique_id, platform::LocalDateTime started_at,
    std::shared_ptr<CreatedPaths> created_paths,
    std::shared_ptr<std::atomic<std::uint32_t>> file_counter, std::uint64_t max_bytes,
    const format_irm::IrmLayout& layout, format_irm::SegmentFiles& files) {
  return open_named(std::move(recordings_dir), recording_base_name(unique_id, started_at),
                    started_at, std::move(created_paths), std::move(file_counter), max_bytes,
                    layout, files);
}

std::expected<SessionRecorder, std::string> SessionRecorder::open_named(
    std::filesystem::path recordings_dir, std::string base_name, platform::LocalDateTime started_at,
    std::shared_ptr<CreatedPaths> created_paths,
    std::shared_ptr<std::atomic<std::uint32_t>> file_counter, std::uint64_t max_bytes,
    const format_irm::IrmLayout& layout, format_irm::SegmentFiles& files) {
  SessionRecorder r;
  r.dir_ = std::move(recordings_dir);
  r.base_name_ = std::move(base_name);
  r.started_at_ = started_at;
  r.created_ = std::move(created_paths);
  r.counter_ = std::move(file_counter);
  r.max_bytes_ = max_bytes;
  // Kept as a bare pointer, since later writers need it too, so files must outlive the recorder.
  r.files_ = &files;
  GL_TRY_RETURN(writer, r.new_writer(layout));
  r.writer_.emplace(std::move(*writer));
  r.var_headers_ = layout.var_headers;
  return r;
}

void SessionRecorder::gather() {
  if (!writer_)
    return;
  // Appends to what is already collected, so paths nobody has fetched yet are kept.
  for (auto& p : writer_->take_closed_segments())
    closed_.push_back(std::move(p));
}

std::expected<void, std::string>
SessionRecorder::write_frame(const format_irm::IrmLayout& layout,
                             const format_irm::CapturedFrame& frame) {
  if (!writer_)
    return std::unexpected("SessionRecorder 已收尾，不能再写帧");
  // A writer is created for one layout, so frames with other headers need a new file. With
  // segments 1 and 2 written, the next writer continues at 3.
  if (layout.var_headers != var_headers_) {
    auto finished = writer_->finish();
    // Collected before the result is checked, so segments closed before a failure can still be
    // fetched with take_closed(). The old writer is dropped either way, and if no new one can be
    // made, later frames are refused.
    gather();
    writer_.reset();
    if (!finished)
      return std::unexpected("收尾旧文件失败: " + finished.error().to_string());
    GL_TRY_RETURN(writer, new_writer(layout));
    writer_.emplace(std::move(*writer));
    var_headers_ = layout.var_headers;
  }
  auto written = writer_->write_frame(frame);
  gather();
  if (!written)
    return std::unexpected("写帧失败: " + written.error().to_string());
  return {};
}

std::vector<std::filesystem::path> SessionRecorder::take_closed() {
  std::vector<std::filesystem::path> out;
  out.swap(closed_);
  return out;
}

std::expected<std::vector<std::filesystem::path>, std::string> SessionRecorder::finish() {
  if (writer_) {
    auto finished = writer_->finish();
    gather();
    writer_.reset();
    if (!finished)
      return std::unexpected("收尾写盘失败: " + finished.error().to_string());
  }
  // A repeated call finds no writer and returns whatever is still uncollected, usually an empty
  // list.
  return take_closed();
}

} // namespace gridlune::core::irm
