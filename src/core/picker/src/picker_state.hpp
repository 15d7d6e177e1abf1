#pragma once
// The picker's shared cells and the steps that work on them, shared by its source files.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "gridlune/core/picker/picker.hpp"
#include "gridlune/logging/log.hpp"

namespace gridlune::core::picker {

struct PickerState {
  explicit PickerState(PickerServices s);

  PickerServices services;

  mutable std::mutex scan_dir_mutex;
  std::filesystem::path scan_dir;
  mutable std::mutex user_id_mutex;
  std::string user_id;
  mutable std::mutex access_token_mutex;
  std::string access_token;

  std::atomic<bool> running{false};
  std::atomic<bool> auto_upload{false};
  std::atomic<bool> scanning{false};
  // Requested by stop_uploads: ends the upload runs' exchanges and their remaining parts.
  std::stop_source upload_stop;

  // Files analysed with success: path -> source MD5.
  mutable std::mutex processed_mutex;
  std::map<std::filesystem::path, std::string> processed;
  // Batches by source MD5.
  mutable std::mutex batches_mutex;
  std::unordered_map<std::string, PickerBatch> batches;

  void log(logging::Level level, std::string_view target, std::string_view message) const noexcept;
  // Hands the event to the sink; a sink that fails loses the event, and the caller goes on.
  void emit(const records::IbtEvent& event) const noexcept;

  std::expected<Credentials, std::string> require_login() const;
};

// What the collect workers of one folder share.
struct CollectShare {
  const std::vector<std::filesystem::path>& ready; // sorted
  bool auto_upload = false;
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> already_processed{0};
  std::atomic<std::uint64_t> found{0};
};

// One collect worker: analyses the ready files it claims until the list is exhausted.
void collect_task(PickerState& state, CollectShare& share) noexcept;

std::expected<records::ScanSummary, std::string>
run_scan(PickerState& state, std::size_t concurrency, bool auto_upload);

void scan_scheduler_loop(std::stop_token stop, PickerState& state);

} // namespace gridlune::core::picker
