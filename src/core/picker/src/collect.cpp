// The collect step: one ready file becomes a batch of one-lap parts and a `ready` event.
#include <exception>

#include <fmt/format.h>

#include "format_ibt/lap_scan.hpp"
#include "gridlune/core/ibt/path_text.hpp"
#include "picker_state.hpp"

namespace gridlune::core::picker {

namespace {

std::expected<records::IbtSplit, std::string> scan_file(const std::filesystem::path& path) {
  try {
    return format_ibt::scan_laps(path);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

void collect_file(PickerState& state, CollectShare& share, const std::filesystem::path& path) {
  {
    std::lock_guard lock(state.processed_mutex);
    if (state.processed.contains(path)) {
      share.already_processed.fetch_add(1);
      return;
    }
  }
  const std::string shown = ibt::path_to_text(path);
  state.log(logging::Level::Info, kCollectTarget, fmt::format("[IbtPicker] 开始分析 {}", shown));
  auto split = scan_file(path);
  if (!split) {
    // Not remembered: the next round tries the file again.
    state.log(logging::Level::Warn, kCollectTarget,
              fmt::format("[IbtPicker] 分析失败 {}: {}", shown, split.error()));
    return;
  }
  {
    std::lock_guard lock(state.processed_mutex);
    state.processed.insert_or_assign(path, split->source_md5);
  }
  {
    // A batch of the same content found earlier (a copy under another name) is replaced whole.
    std::lock_guard lock(state.batches_mutex);
    state.batches.insert_or_assign(split->source_md5, PickerBatch{*split, path, {}, {}, false});
  }
  state.emit(
      records::IbtEvent{records::IbtEvent::Ready{shown, share.auto_upload, std::move(*split)}});
  share.found.fetch_add(1);
}

} // namespace

void collect_task(PickerState& state, CollectShare& share) noexcept {
  for (;;) {
    const std::size_t at = share.next.fetch_add(1);
    if (at >= share.ready.size())
      return;
    try {
      collect_file(state, share, share.ready[at]);
    } catch (const std::exception& e) {
      // Out of memory and the like: this file waits for a later round, the others go on.
      state.log(
          logging::Level::Warn, kCollectTarget,
          fmt::format("[IbtPicker] 分析失败 {}: {}", ibt::path_to_text(share.ready[at]), e.what()));
    } catch (...) {
      state.log(
          logging::Level::Warn, kCollectTarget,
          fmt::format("[IbtPicker] 分析失败 {}: 未知异常", ibt::path_to_text(share.ready[at])));
    }
  }
}

} // namespace gridlune::core::picker
