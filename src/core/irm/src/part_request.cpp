/*
 * Sends one segment file as a raw POST body and turns the outcome into success or an error that
 * says whether to try again. The file is opened and measured, wrapped in a reader that paces
 * itself to the rate limit, and posted; the reply envelope is then judged. The part's identity
 * travels in the URL query, because the body holds nothing but file bytes. An HTTP status alone
 * never means success: the envelope must parse, report success and carry data.
 */
#include "gridlune/core/irm/part_request.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "gridlune/core/records/envelopes.hpp"
#include "gridlune/logging/log.hpp"
#include "gridlune/platform/path_text.hpp"
#include "gridlune/support/reply_text.hpp"

namespace gridlune::core::irm {

using uploads::HubFailure;
using uploads::HubReply;

namespace {

// A non-negative double rounded half away from zero into 0 … 2^64 − 1.
std::uint64_t round_clamped(double v) {
  // Written as a negated comparison so that NaN also gives 0, as zero and negative values do.
  if (!(v > 0))
    return 0;
  const double r = std::round(v);
  // As a double this literal is 2^64, the first value that no longer fits, so the cast below stays
  // in range.
  if (r >= 18446744073709551615.0)
    return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(r);
}

double seconds_between(platform::Clock::Steady from, platform::Clock::Steady to) {
  return std::chrono::duration<double>(to - from).count();
}

} // namespace

// Paces by sleeping after a read, before the bytes are handed over. With a rate of 1000, a first
// read of 500 bytes has a target of 0.5 s, and with no time spent it sleeps 0.5 s. A second read
// of 500 brings the target to 1.0 s and sleeps for the remainder. A rate of 0 means no limit, and
// a read of 0 bytes returns at once.
std::expected<std::size_t, std::string> ThrottledReader::read(std::span<std::uint8_t> buffer) {
  auto got = file_.read_at(offset_, buffer);
  if (!got)
    return got;
  const std::size_t n = *got;
  offset_ += n;
  if (n == 0 || rate_ == 0)
    return n;
  const auto now = clock_.steady_now();
  if (!window_start_)
    window_start_ = now;
  bytes_in_window_ += n;
  const double target = static_cast<double>(bytes_in_window_) / static_cast<double>(rate_);
  const double spent = seconds_between(*window_start_, now);
  if (target > spent) {
    const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(target - spent));
    if (!clock_.sleep_for(wait, stop_))
      return std::unexpected(std::string("上传已停止"));
  }
  // A fresh window starts after about a second's worth of bytes, so time lost in an earlier stall
  // cannot be saved up and spent later as a long burst.
  if (bytes_in_window_ >= rate_) {
    window_start_ = clock_.steady_now();
    bytes_in_window_ = 0;
  }
  return n;
}

std::chrono::milliseconds irm_request_timeout(std::uint64_t size, std::uint64_t rate) {
  const std::chrono::milliseconds floor = kIrmMinTotalTimeout;
  if (rate == 0)
    return floor;
  const double paced_ms = static_cast<double>(size) / static_cast<double>(rate) * 1000.0;
  // Half as much again as the paced time, plus a minute. For 60,000,000 bytes at 1,000,000 per
  // second, paced_ms is 60,000 and wanted is 150,000. The result is never below the floor nor,
  // once above it, beyond thirty days.
  const double wanted = paced_ms * 1.5 + 60'000.0;
  if (wanted <= static_cast<double>(floor.count()))
    return floor;
  // A day is far beyond any segment at any sensible rate; the clamp keeps the arithmetic finite.
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(wanted, 86'400'000.0 * 30)));
}

std::string irm_part_url(std::string_view base_url, const records::IrmPartMeta& meta,
                         std::uint32_t part_index) {
  const std::pair<std::string, std::string> pairs[] = {
      {"sessionId", meta.session_id},       {"driverName", meta.driver_name},
      {"trackName", meta.track_name},       {"trackId", meta.track_id},
      {"seasonId", meta.season_id},         {"seriesId", meta.series_id},
      {"subsessionId", meta.subsession_id}, {"partIndex", std::to_string(part_index)}};
  return platform::append_query(std::string(base_url) + "/file/irm/part", pairs,
                                platform::QueryEncoding::Form);
}

std::expected<void, IrmUploadError> read_irm_reply(const HubReply& reply) {
  // Statuses 400 to 499 are final and all others may be retried: a 200 whose envelope reports
  // failure is retryable, as is a 503, while a 404 is not. A 401 is also marked unauthorized, so
  // the caller can tell a token problem from other refusals.
  const bool retryable = reply.status < 400 || reply.status > 499;
  const bool unauthorized = reply.status == 401;
  const std::string status = support::http_status_text(reply.status);
  auto envelope = records::IrmFsResponse::from_json(reply.body);
  if (!envelope) {
    return std::unexpected(
        IrmUploadError{fmt::format("{} 响应非标准包装: {} (http {}, body: {})", kIrmPartLabel,
                                   envelope.error(), status, support::first_chars(reply.body, 200)),
                       retryable, unauthorized});
  }
  if (!envelope->success) {
    return std::unexpected(
        IrmUploadError{fmt::format("{} 业务失败: message={} (http {})", kIrmPartLabel,
                                   support::debug_optional(envelope->message), status),
                       retryable, unauthorized});
  }
  if (!envelope->data) {
    return std::unexpected(IrmUploadError{
        fmt::format("{} 响应缺少 data (http {})", kIrmPartLabel, status), retryable, false});
  }
  return {};
}

std::expected<void, IrmUploadError> upload_irm_part(uploads::HubTransport& transport,
                                                    const IrmPartUpload& upload, UploadSpeed& speed,
                                                    platform::Clock& clock, std::stop_token stop) {
  auto file = platform::ReadFile::open(upload.path);
  if (!file)
    return std::unexpected(IrmUploadError{fmt::format("打开分片文件失败: {}", file.error())});
  auto size = file->size();
  if (!size)
    return std::unexpected(IrmUploadError{fmt::format("读取分片大小失败: {}", size.error())});

  // Both the reader and the file live on this stack frame and the post holds a bare pointer to the
  // reader, so the transport must be done with it when post() returns.
  ThrottledReader body(*file, upload.rate, clock, stop);
  uploads::HubPost post;
  post.url = irm_part_url(upload.base_url, upload.meta, upload.part_index);
  post.headers = {{"Authorization", fmt::format("Bearer {}", upload.access_token)},
                  {"Content-Type", "application/octet-stream"}};
  post.body = &body;
  post.body_length = *size;
  post.connect_timeout = kIrmConnectTimeout;
  post.total_timeout = irm_request_timeout(*size, upload.rate);
  post.stop = stop;

  const auto start = clock.steady_now();
  auto reply = transport.post(post);
  if (!reply) {
    const HubFailure& f = reply.error();
    switch (f.stage) {
    case HubFailure::Stage::Client:
      return std::unexpected(
          IrmUploadError{fmt::format("构建 HTTP 客户端失败: {}", f.text), true, false});
    case HubFailure::Stage::ReadBody:
      // The status is already known when reading the body fails, so the same 4xx rule applies; the
      // other transport failures are always retryable.
      return std::unexpected(
          IrmUploadError{fmt::format("读取 {} 响应失败: {}", kIrmPartLabel, f.text),
                         f.status < 400 || f.status > 499, false});
    case HubFailure::Stage::Request:
      break;
    }
    return std::unexpected(IrmUploadError{fmt::format("上传请求失败: {}", f.text), true, false});
  }
  if (auto judged = read_irm_reply(*reply); !judged)
    return judged;

  const double elapsed = seconds_between(start, clock.steady_now());
  if (*size > 0 && elapsed > 0) {
    std::uint64_t measured = round_clamped(static_cast<double>(*size) / elapsed);
    const std::uint64_t previous = speed.speed_bps.load();
    // Later samples are averaged half and half with the stored speed: 1000 followed by a measured
    // 3000 gives 2000. A stored 0 means no sample yet, so the first one is taken whole. Throttling
    // sleeps count as elapsed time.
    if (previous != 0)
      measured =
          round_clamped(static_cast<double>(previous) * 0.5 + static_cast<double>(measured) * 0.5);
    speed.speed_bps.store(measured);
    speed.measured_at_ms.store(clock.unix_ms());
  }
  logging::info(kIrmUploadTarget, "IRM 分片上传成功 part#{}（{}，{} 字节，耗时 {:.1f}s）",
                upload.part_index, platform::path_to_text(upload.path), *size,
                seconds_between(start, clock.steady_now()));
  return {};
}

} // namespace gridlune::core::irm
