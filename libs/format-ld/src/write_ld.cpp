#include "format_ld/write_ld.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "format_ld/header.hpp"
#include "format_ld/ldx.hpp"
#include "gridlune/platform/file_metadata.hpp"
#include "gridlune/platform/local_time.hpp"
#include "gridlune/platform/path_text.hpp"
#include "gridlune/platform/replace_file.hpp"
#include "gridlune/platform/thread.hpp"
#include "gridlune/support/checked.hpp"
#include "gridlune/support/propagate.hpp"
#include "gridlune/support/text.hpp"

namespace gridlune::format_ld {

namespace {

using platform::path_from_text;
using platform::same_file;

// Below this size an LD file is left whole to the final flush: a thread would cost more than it
// saves.
constexpr std::uint64_t kBackgroundWritebackSize = 8ull << 20;

// The LD bytes written into a file created new. For a large file, finished ranges are handed to
// a thread of its own that asks the system to start storing them, so that the flush before the
// file replaces its target has little left to wait for, while the threads that make the samples
// never wait for the disk. Only a hint: a failed request shows at the flush, if at all.
class NewFileOutput final : public LdOutput {
public:
  NewFileOutput(platform::NewFile& file, std::uint64_t size) : file_(file) {
    if (size < kBackgroundWritebackSize)
      return;
    auto thread =
        platform::spawn_jthread("ld-writeback", [this](const std::stop_token&) { serve(); });
    // Without the thread the whole file is stored by the final flush.
    if (thread)
      thread_ = std::move(*thread);
  }
  NewFileOutput(const NewFileOutput&) = delete;
  NewFileOutput& operator=(const NewFileOutput&) = delete;
  ~NewFileOutput() override { stop(); }

  std::expected<void, std::string> write_at(std::uint64_t offset,
                                            std::span<const std::uint8_t> bytes) override {
    return file_.write_at(offset, bytes);
  }

  void finished(std::uint64_t offset, std::uint64_t length) noexcept override {
    if (!thread_.joinable())
      return;
    try {
      const std::lock_guard lock(mutex_);
      ranges_.emplace_back(offset, length);
    } catch (...) {
      return; // a hint lost
    }
    wake_.notify_one();
  }

  // Ends the thread; ranges not yet handed on are left to the final flush.
  void stop() noexcept {
    if (!thread_.joinable())
      return;
    {
      const std::lock_guard lock(mutex_);
      quit_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

private:
  void serve() {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> batch;
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return quit_ || !ranges_.empty(); });
      if (quit_)
        return;
      batch.swap(ranges_);
      lock.unlock();
      for (const auto& [offset, length] : batch)
        (void)file_.start_writeback(offset, length);
      batch.clear();
      lock.lock();
    }
  }

  platform::NewFile& file_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges_;
  bool quit_ = false;
  std::jthread thread_;
};

} // namespace

std::expected<void, std::string>
write_ld_file(const std::filesystem::path& target, std::uint64_t size,
              const std::function<std::expected<void, std::string>(LdOutput& out)>& fill) {
  return platform::write_file_replacing(
      target, [&](const std::filesystem::path& tmp) -> std::expected<void, std::string> {
        GL_TRY_RETURN(file, platform::NewFile::create(tmp));
        if (auto sized = file->truncate(size); !sized)
          return sized;
        NewFileOutput out(*file, size);
        auto filled = fill(out);
        out.stop();
        if (!filled)
          return filled;
        return file->close();
      });
}

std::expected<void, std::string> check_output_paths(std::string_view ibt_path,
                                                    std::string_view ld_path) {
  // The result names the written file by this text: a text that is not UTF-8 would be printed as
  // another name than the file's.
  if (!support::is_valid_utf8(ld_path))
    return std::unexpected("LD 文件路径不是有效的 UTF-8: " + support::utf8_lossy(ld_path));
  const auto ibt = path_from_text(ibt_path);
  const auto ld = path_from_text(ld_path);
  const std::string sidecar_text = ldx_sidecar_path(ld_path);
  const auto sidecar = path_from_text(sidecar_text);
  if (same_file(ld, ibt)) {
    return std::unexpected("LD 文件路径与 IBT 源文件相同，拒绝覆盖: " + std::string(ld_path));
  }
  if (same_file(sidecar, ibt)) {
    return std::unexpected("LDX 文件路径与 IBT 源文件相同，拒绝覆盖: " + sidecar_text);
  }
  if (same_file(ld, sidecar)) {
    return std::unexpected("LD 文件路径与其 LDX 文件路径相同，拒绝覆盖: " + std::string(ld_path));
  }
  return {};
}

LdxDetails ldx_details(const LdSessionInfo& info, const LdHeaderTexts& texts) {
  LdxDetails d;
  const bool has_track_name =
      std::any_of(info.track_name.begin(), info.track_name.end(), [](char c) {
        return !(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f');
      });
  d.venue = has_track_name ? info.track_name : texts.venue;
  d.event = texts.session_type;
  d.session = texts.session_type;
  d.venue_length = leading_number(info.track_length);
  d.track_temp = info.track_surface_temp;
  d.air_temp = info.track_air_temp;
  d.relative_humidity = info.track_relative_humidity;
  d.baro_pressure = info.track_air_pressure;
  d.wind_speed = info.wind_speed;
  d.wind_direction = info.wind_direction;
  d.vehicle_type = "Car";
  d.setup = info.setup;
  return d;
}

std::expected<void, std::string>
replace_sidecar(std::string_view sidecar_path,
                const std::function<std::expected<void, std::string>()>& write) {
  auto written = write();
  if (!written) {
    const auto path = path_from_text(sidecar_path);
    std::error_code ec;
    if (!std::filesystem::is_directory(path, ec))
      std::filesystem::remove(path, ec);
  }
  return written;
}

std::uint64_t ld_size_limit(std::uint64_t source_size) noexcept {
  return support::checked_mul_add<std::uint64_t>(LD_DATA_START, source_size, kLdSizeFactor)
      .value_or(std::numeric_limits<std::uint64_t>::max());
}

std::expected<void, std::string> check_ld_size(std::string_view ibt_path, std::uint64_t ld_size) {
  const auto metadata = platform::file_metadata(path_from_text(ibt_path));
  if (!metadata || !metadata->is_regular_file)
    return std::unexpected("IBT 文件不存在: " + std::string(ibt_path));
  const std::uint64_t source = metadata->size;
  if (ld_size <= ld_size_limit(source))
    return {};
  return std::unexpected("LD 文件将达 " + std::to_string(ld_size) + " bytes, 超过 IBT 源文件 " +
                         std::to_string(source) + " bytes 的 " + std::to_string(kLdSizeFactor) +
                         " 倍, 拒绝导出: " + std::string(ibt_path));
}

LdStamp local_stamp() {
  const auto now = platform::local_now();
  char date[32];
  char time[32];
  std::snprintf(date, sizeof date, "%02d/%02d/%04d", now.day, now.month, now.year);
  std::snprintf(time, sizeof time, "%02d:%02d:%02d", now.hour, now.minute, now.second);
  return {date, time};
}

std::expected<records::ConvertResult, std::string>
write_ld(std::string_view ibt_path, std::string_view ld_path, const LdFrameSource& source,
         const LdSessionInfo& info, const LdHeaderTexts& texts) {
  GL_RETURN_IF_ERROR(check_output_paths(ibt_path, ld_path));
  const std::uint64_t n = source.frame_count();
  GL_TRY_RETURN(layout, ld_layout(n));
  GL_RETURN_IF_ERROR(check_ld_size(ibt_path, layout->file_size));
  const LdStamp stamp = local_stamp();
  std::vector<std::int32_t> lap_values;
  auto written = write_ld_file(path_from_text(ld_path), layout->file_size,
                               [&](LdOutput& out) -> std::expected<void, std::string> {
                                 auto laps =
                                     write_ld_data(source, info, texts, stamp, *layout, out);
                                 if (!laps)
                                   return std::unexpected(laps.error());
                                 lap_values = std::move(*laps);
                                 return {};
                               });
  if (!written)
    return std::unexpected(written.error());

  const LdxLaps laps = ldx_laps(lap_values, source.tick_rate());
  // The sidecar is a convenience beside the data: its failure leaves the conversion whole.
  const std::string sidecar = ldx_sidecar_path(ld_path);
  (void)replace_sidecar(sidecar, [&] {
    return write_ldx(sidecar, ldx_details(info, texts), laps.total_laps, laps.fastest_time,
                     laps.fastest_lap);
  });

  records::ConvertResult result;
  result.ibt_path = std::string(ibt_path);
  result.ld_path = std::string(ld_path);
  result.frame_count = n;
  result.channel_count = LD_CHANNEL_COUNT;
  result.sample_count = support::checked_mul<std::uint64_t>(n, LD_CHANNEL_COUNT)
                            .value_or(std::numeric_limits<std::uint64_t>::max());
  return result;
}

} // namespace gridlune::format_ld
