#pragma once
// One IRM segment file sent to the hub service as POST /file/irm/part with the metadata of its
// recording session, and the outcome sorted into success, a retryable failure, a permanent
// failure, and "unauthorized" (HTTP 401, answered by the worker with one refresh and one more
// attempt).
//
// The body is streamed from the file through ThrottledReader, which paces it to a byte rate
// inside each read so that no buffering of the HTTP client can outrun the rate.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "gridlune/core/records/upload_queue.hpp"
#include "gridlune/core/uploads/hub_transport.hpp"
#include "gridlune/platform/clock.hpp"
#include "gridlune/platform/file.hpp"

namespace gridlune::core::irm {

inline constexpr std::string_view kIrmUploadTarget = "gridlune_pc_lib::core::irm::upload";
// The label of the upload in its failure texts.
inline constexpr std::string_view kIrmPartLabel = "上传 irm part";
inline constexpr std::chrono::seconds kIrmConnectTimeout{10};
// The overall time-out of one request, raised for a paced upload (see irm_request_timeout).
inline constexpr std::chrono::seconds kIrmMinTotalTimeout{300};

struct IrmUploadError {
  std::string message;
  bool retryable = false;    // back off and retry; false: hold the part for 60 s
  bool unauthorized = false; // HTTP 401: worth one refresh and one more attempt
  friend bool operator==(const IrmUploadError&, const IrmUploadError&) = default;
};

// The last measured upload speed, written after each successful upload.
struct UploadSpeed {
  std::atomic<std::uint64_t> speed_bps{0};
  std::atomic<std::uint64_t> measured_at_ms{0}; // Unix-epoch ms of the measurement; 0: never
};

// The request body: the segment file from its start, paced to `rate` bytes per second (0:
// unpaced) over windows of one second's worth of data. The pause falls after the bytes are read
// and before they are handed on, so even a window's first read waits for its share of time.
class ThrottledReader final : public platform::HttpBodyReader {
public:
  ThrottledReader(const platform::ReadFile& file, std::uint64_t rate, platform::Clock& clock,
                  std::stop_token stop = {})
      : file_(file), rate_(rate), clock_(clock), stop_(std::move(stop)) {}

  // Fails with the file's read error, or when stopped while pacing.
  std::expected<std::size_t, std::string> read(std::span<std::uint8_t> buffer) override;

  std::uint64_t bytes_in_window() const noexcept { return bytes_in_window_; }

private:
  const platform::ReadFile& file_;
  const std::uint64_t rate_;
  platform::Clock& clock_;
  std::stop_token stop_;
  std::uint64_t offset_ = 0;
  std::uint64_t bytes_in_window_ = 0;
  std::optional<platform::Clock::Steady> window_start_;
};

// The overall time-out of one upload of `size` bytes at `rate` bytes per second: 300 s, or, when
// the paced transfer alone would need more, that time with half of it again and a minute to
// spare, so that a low limit never makes a large segment time out on every attempt.
std::chrono::milliseconds irm_request_timeout(std::uint64_t size, std::uint64_t rate);

// "<base>/file/irm/part?sessionId=…&driverName=…&trackName=…&trackId=…&seasonId=…&seriesId=…
// &subsessionId=…&partIndex=…", each value form-encoded.
std::string irm_part_url(std::string_view base_url, const records::IrmPartMeta& meta,
                         std::uint32_t part_index);

// Sorts the hub's reply by its envelope; the status decides only retryable (unless 4xx) and
// unauthorized (401).
std::expected<void, IrmUploadError> read_irm_reply(const uploads::HubReply& reply);

// What one attempt sends.
struct IrmPartUpload {
  std::string_view access_token;
  std::string_view base_url;
  std::filesystem::path path;
  records::IrmPartMeta meta;
  std::uint32_t part_index = 0;
  std::uint64_t rate = 0; // bytes per second; 0: unpaced
};

// Sends one segment and, on success, folds the measured speed into `speed` and logs the upload.
// Nothing is logged on failure; the caller records it.
std::expected<void, IrmUploadError> upload_irm_part(uploads::HubTransport& transport,
                                                    const IrmPartUpload& upload, UploadSpeed& speed,
                                                    platform::Clock& clock,
                                                    std::stop_token stop = {});

} // namespace gridlune::core::irm
