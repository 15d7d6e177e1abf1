#pragma once
// One lap part, held in memory, sent to the hub service as POST /file/ibt, and the reply sorted
// into the hub's key for the stored part, a failure, or a failure marked unauthorized (HTTP 401,
// which the caller answers with one token refresh and one more attempt).
//
// The HTTP exchange itself goes through the shared HubTransport.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gridlune/core/uploads/hub_transport.hpp"

namespace gridlune::core::picker {

// The label of the upload in its failure texts.
inline constexpr std::string_view kPartLabel = "上传 part";
// The failure of an upload that was stopped (the process is shutting down).
inline constexpr std::string_view kUploadStopped = "上传已停止";
// A progress report follows at least this many newly sent bytes (and always the last byte).
inline constexpr std::uint64_t kProgressStepBytes = 262'144;
inline constexpr std::chrono::seconds kUploadConnectTimeout{10};
inline constexpr std::chrono::seconds kUploadTotalTimeout{180};

// The query of one part upload.
struct PartQuery {
  std::string md5;        // the part's own digest
  std::string source_md5; // the digest of the whole source file
  std::string user_id;
  std::uint64_t part_index = 0;
};

struct IbtUploadError {
  std::string text;
  bool unauthorized = false; // HTTP 401: worth one refresh and one more attempt
  bool cancelled = false;    // the upload's stop ended the exchange
};

// Called with (bytes sent, bytes total) while the body goes out.
using UploadProgress = std::function<void(std::uint64_t sent, std::uint64_t total)>;

// The request body: hands out the part's bytes and reports progress after every
// kProgressStepBytes sent and once more when the last byte has gone. An empty part reports
// nothing. The bytes are borrowed and must outlive the reader.
class ProgressReader {
public:
  ProgressReader(std::span<const std::uint8_t> bytes, UploadProgress progress)
      : bytes_(bytes), progress_(std::move(progress)) {}

  // Copies the next bytes into `buffer`; returns how many (0 at the end). Never fails.
  std::size_t read(std::span<std::uint8_t> buffer);
  std::uint64_t total() const noexcept { return bytes_.size(); }
  // Back to the first byte, for a transport that must send the body again (a redirect or a
  // resent request); progress restarts with it.
  void rewind() noexcept;

private:
  std::span<const std::uint8_t> bytes_;
  UploadProgress progress_;
  std::size_t position_ = 0;
  std::uint64_t sent_ = 0;
  std::uint64_t last_report_ = 0;
};

using uploads::HubFailure;
using uploads::HubPost;
using uploads::HubReply;
using uploads::HubTransport;
using uploads::system_hub_transport;

// "<base>/file/ibt?md5=…&sourceMd5=…&partIndex=…&userId=…", each value form-encoded.
std::string part_upload_url(std::string_view base_url, const PartQuery& query);

// Sorts a reply into the key or a failure by its envelope (the HTTP status only names the
// failure and marks 401 as unauthorized; a failing envelope fails whatever the status).
std::expected<std::string, IbtUploadError> read_part_reply(const HubReply& reply);

// Sends one part: bearer token, octet-stream body with progress, the part's query.
std::expected<std::string, IbtUploadError>
upload_ibt_part(HubTransport& transport, std::string_view access_token, std::string_view base_url,
                std::span<const std::uint8_t> bytes, const PartQuery& query,
                UploadProgress progress, std::stop_token stop = {});

} // namespace gridlune::core::picker
