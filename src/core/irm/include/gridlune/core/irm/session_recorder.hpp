#pragma once
// One race session recorded into a numbered series of IRM segment files in `irm-recordings`:
// "<id>_<YYYYmmdd_HHMMSS>_<NNN>.irm". A change of the simulator's variable layout closes the
// current file and starts a new one with the new header; the numbering runs on.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format_irm/writer.hpp"
#include "gridlune/platform/local_time.hpp"

namespace gridlune::core::irm {

// Every path the recorder's writers were handed, in order; shared with their path factories.
struct CreatedPaths {
  std::mutex mutex;
  std::vector<std::filesystem::path> paths;
};

// The session id as it may appear in a file name: letters, digits, "-" and "_" kept, anything
// else (separators, dots, control and non-ASCII characters) becomes "_", at most 64 characters;
// "session" when nothing is left.
std::string file_safe_session_id(std::string_view id);
// "<file-safe id>_<YYYYmmdd>_<HHMMSS>".
std::string recording_base_name(std::string_view unique_id, const platform::LocalDateTime& at);
// "<base>_<NNN>.irm", at least three digits.
std::string segment_file_name(std::string_view base_name, std::uint32_t number);
// `base_name` when nothing in `recordings_dir` is named after it (no segment "<base>_...", no
// session note "<base>.session.json"), else the first free "<base>-2", "<base>-3", ...: two
// sessions with the same id started within one second never share (or overwrite) a file.
std::string free_base_name(const std::filesystem::path& recordings_dir, std::string base_name);

class SessionRecorder {
public:
  // Opens the first segment at once. "创建 Writer 失败: {}" with the IRM error's text.
  static std::expected<SessionRecorder, std::string>
  open(std::filesystem::path recordings_dir, std::string unique_id,
       platform::LocalDateTime started_at, std::shared_ptr<CreatedPaths> created_paths,
       std::shared_ptr<std::atomic<std::uint32_t>> file_counter, std::uint64_t max_bytes,
       const format_irm::IrmLayout& layout,
       format_irm::SegmentFiles& files = format_irm::system_segment_files());
  // The same with the files named after `base_name` (see free_base_name).
  static std::expected<SessionRecorder, std::string>
  open_named(std::filesystem::path recordings_dir, std::string base_name,
             platform::LocalDateTime started_at, std::shared_ptr<CreatedPaths> created_paths,
             std::shared_ptr<std::atomic<std::uint32_t>> file_counter, std::uint64_t max_bytes,
             const format_irm::IrmLayout& layout,
             format_irm::SegmentFiles& files = format_irm::system_segment_files());

  // Errors: "SessionRecorder 已收尾，不能再写帧" without a writer, "收尾旧文件失败: {}" and
  // "创建 Writer 失败: {}" at a layout change (the recorder is then without a writer),
  // "写帧失败: {}".
  std::expected<void, std::string> write_frame(const format_irm::IrmLayout& layout,
                                               const format_irm::CapturedFrame& frame);
  // The segments closed whole so far, in order, leaving none.
  std::vector<std::filesystem::path> take_closed();
  // Closes the last segment and returns every closed segment not yet taken. "收尾写盘失败: {}"
  // when closing fails; the segments closed whole before stay for take_closed().
  std::expected<std::vector<std::filesystem::path>, std::string> finish();

  bool has_writer() const noexcept { return writer_.has_value(); }

private:
  SessionRecorder() = default;
  std::expected<format_irm::IrmWriter, std::string> new_writer(const format_irm::IrmLayout& layout);
  void gather();

  std::filesystem::path dir_;
  std::string base_name_;
  std::vector<format_irm::IrmVarHeader> var_headers_;
  std::vector<std::filesystem::path> closed_;
  std::optional<format_irm::IrmWriter> writer_;
  platform::LocalDateTime started_at_;
  std::shared_ptr<CreatedPaths> created_;
  std::shared_ptr<std::atomic<std::uint32_t>> counter_;
  std::uint64_t max_bytes_ = 0;
  format_irm::SegmentFiles* files_ = nullptr;
};

} // namespace gridlune::core::irm
