// Scan rounds over the telemetry folders, and the scheduler thread that starts them.
#include <algorithm>
#include <exception>
#include <set>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "gridlune/core/ibt/path_text.hpp"
#include "gridlune/platform/file_metadata.hpp"
#include "gridlune/support/propagate.hpp"
#include "picker_state.hpp"

namespace gridlune::core::picker {

namespace fs = std::filesystem;

namespace {

// The folder without trailing separators, so that "a/b/" and "a/b" name the same folder.
fs::path folder_key(fs::path folder) {
  while (!folder.has_filename() && folder.has_relative_path())
    folder = folder.parent_path();
  return folder;
}

// Clears the round flag on every way out of a round.
struct ScanningFlag {
  std::atomic<bool>& flag;
  ~ScanningFlag() { flag = false; }
};

struct FolderResult {
  std::uint64_t ibt_files = 0;
  std::uint64_t ready = 0;
  std::uint64_t already_processed = 0;
  std::uint64_t found = 0;
  std::uint64_t removed = 0;
};

// Lists, checks readiness, collects and reconciles one folder.
std::expected<FolderResult, std::string> scan_folder(PickerState& state, const fs::path& folder,
                                                     std::size_t worker_cap, bool auto_upload) {
  const std::string shown = ibt::path_to_text(folder);
  auto names = platform::list_directory(folder);
  if (!names)
    return std::unexpected(fmt::format("{}: {}", shown, names.error()));

  std::vector<fs::path> ibt_paths;
  std::vector<std::pair<fs::path, std::uint64_t>> candidates;
  for (const fs::path& name : *names) {
    if (!ibt::has_ibt_extension(ibt::path_to_text(name.filename())))
      continue;
    fs::path path = folder / name;
    ibt_paths.push_back(path);
    auto meta = platform::file_metadata(path);
    if (meta && meta->is_regular_file && meta->size >= 1 && meta->size <= kMaxReadyBytes)
      candidates.emplace_back(std::move(path), meta->size);
  }

  // A file still being written grows between the two looks; one wait serves the whole folder.
  std::vector<fs::path> ready;
  if (!candidates.empty()) {
    state.services.clock->sleep_for(kSettleWait);
    for (auto& [path, size] : candidates) {
      auto meta = platform::file_metadata(path);
      if (meta && meta->size == size)
        ready.push_back(std::move(path));
    }
  }
  std::sort(ready.begin(), ready.end());
  state.log(
      logging::Level::Info, kCollectTarget,
      fmt::format("[IbtPicker] 扫描 {}：{} 个 .ibt，{} 个通过就绪检查（大小 ≤300MB / 已停止写入）",
                  shown, ibt_paths.size(), ready.size()));

  CollectShare share{ready, auto_upload};
  if (!ready.empty()) {
    const std::size_t workers = std::min(worker_cap, ready.size());
    std::vector<std::jthread> threads;
    threads.reserve(workers);
    try {
      for (std::size_t i = 0; i < workers; ++i)
        threads.emplace_back([&state, &share] { collect_task(state, share); });
    } catch (const std::system_error&) {
      // Fewer threads than wanted still finish the list; with none, this thread does the work.
      if (threads.empty())
        collect_task(state, share);
    }
  } // the workers are joined here

  // Files of this folder that are gone from its listing lose their entry and batch.
  const std::set<fs::path> listed(ibt_paths.begin(), ibt_paths.end());
  const fs::path key = folder_key(folder);
  std::vector<std::pair<fs::path, std::string>> gone;
  {
    std::lock_guard lock(state.processed_mutex);
    for (auto it = state.processed.begin(); it != state.processed.end();) {
      if (folder_key(it->first.parent_path()) == key && !listed.contains(it->first)) {
        gone.emplace_back(it->first, std::move(it->second));
        it = state.processed.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (!gone.empty()) {
    std::lock_guard lock(state.batches_mutex);
    for (const auto& [path, md5] : gone)
      state.batches.erase(md5);
  }
  for (const auto& [path, md5] : gone) {
    const std::string text = ibt::path_to_text(path);
    state.log(logging::Level::Info, kCollectTarget,
              fmt::format("[IbtPicker] 源文件已消失，移除批次 {}", text));
    state.emit(records::IbtEvent{records::IbtEvent::Removed{text, md5}});
  }

  return FolderResult{ibt_paths.size(), ready.size(), share.already_processed.load(),
                      share.found.load(), gone.size()};
}

// The folders of a round: the configured one if it exists, then the simulator's own unless it
// is the same folder.
std::expected<std::vector<fs::path>, std::string> round_folders(const fs::path& configured,
                                                                const fs::path& fallback) {
  std::vector<fs::path> folders;
  if (!configured.empty() && platform::file_metadata(configured))
    folders.push_back(configured);
  if (!fallback.empty() && platform::file_metadata(fallback) &&
      (folders.empty() || folder_key(folders.front()) != folder_key(fallback))) {
    folders.push_back(fallback);
  }
  if (folders.empty()) {
    return std::unexpected(fmt::format("未找到可扫描目录（配置：{}；iRacing 默认：{}）",
                                       ibt::path_to_text(configured), ibt::path_to_text(fallback)));
  }
  return folders;
}

// A round started by the scheduler: its result, refusal included, is not anyone's concern.
void scheduled_round(PickerState& state) {
  (void)run_scan(state, state.services.upload_slots->limit(), state.auto_upload);
}

} // namespace

std::expected<records::ScanSummary, std::string>
run_scan(PickerState& state, std::size_t concurrency, bool auto_upload) {
  if (state.scanning.exchange(true))
    return std::unexpected(std::string(kScanRunning));
  const ScanningFlag clear_on_exit{state.scanning};

  fs::path configured;
  {
    std::lock_guard lock(state.scan_dir_mutex);
    configured = state.scan_dir;
  }
  GL_TRY_RETURN(folders, round_folders(configured, default_telemetry_dir(*state.services.folders)));

  records::ScanSummary summary;
  for (const fs::path& folder : *folders)
    summary.directories.push_back(ibt::path_to_text(folder));
  const std::size_t worker_cap = std::max<std::size_t>(concurrency, 1);

  for (const fs::path& folder : *folders) {
    GL_TRY_RETURN(r, scan_folder(state, folder, worker_cap, auto_upload));
    summary.total_files += r->ibt_files;
    summary.ready_files += r->ready;
    summary.already_processed += r->already_processed;
    summary.found += r->found;
    summary.removed += r->removed;
  }
  state.log(logging::Level::Info, kScanTarget,
            fmt::format("[IbtPicker] 本轮扫描完成：目录 {} 个，.ibt {} 个（就绪 {}，已处理 "
                        "{}），新发现 {} 个，对账移除 {} 个",
                        summary.directories.size(), summary.total_files, summary.ready_files,
                        summary.already_processed, summary.found, summary.removed));
  return summary;
}

void scan_scheduler_loop(std::stop_token stop, PickerState& state) {
  platform::Clock& clock = *state.services.clock;
  ScanSchedule schedule(clock.steady_now());
  while (state.running && !stop.stop_requested()) {
    if (!clock.sleep_for(kSchedulerTick, stop))
      break;
    // One failing tick must not end the thread: the picker would stop finding files for good.
    try {
      const bool connected = state.services.connected && state.services.connected();
      if (schedule.disconnected_edge(connected))
        scheduled_round(state);
      if (schedule.periodic_due(clock.steady_now())) {
        try {
          scheduled_round(state);
        } catch (...) {
          schedule.restart(clock.steady_now());
          throw;
        }
        schedule.restart(clock.steady_now());
      }
    } catch (const std::exception& e) {
      state.log(logging::Level::Error, kScanTarget,
                fmt::format("[IbtPicker] 定时扫描出错: {}", e.what()));
    } catch (...) {
      state.log(logging::Level::Error, kScanTarget, "[IbtPicker] 定时扫描出错: 未知异常");
    }
  }
}

} // namespace gridlune::core::picker
