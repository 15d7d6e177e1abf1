/*
 * Sends one part of a split recording to the hub by POST and turns the answer into the key from
 * the reply or an error. upload_ibt_part wraps the bytes in a ProgressReader, lets the transport
 * pull them through PartBody, and passes the reply to read_part_reply. Progress is reported from
 * inside those reads, on whichever thread performs them. Errors carry a message plus flags that
 * set an unauthorized reply or a cancelled exchange apart from other failures.
 */
#include "gridlune/core/picker/hub_upload.hpp"

#include <algorithm>
#include <cstring>
#include <exception>

#include <fmt/format.h>

#include "gridlune/core/records/envelopes.hpp"
#include "gridlune/platform/http_client.hpp"
#include "gridlune/records/writer.hpp"
#include "gridlune/support/reply_text.hpp"

namespace gridlune::core::picker {

std::size_t ProgressReader::read(std::span<std::uint8_t> buffer) {
  // Bounded by both the buffer and what is left: 10 bytes at position 8 with a buffer of 4 give 2,
  // and the next call gives 0, the end of the body.
  const std::size_t n = std::min(buffer.size(), bytes_.size() - position_);
  if (n == 0)
    return 0;
  std::memcpy(buffer.data(), bytes_.data() + position_, n);
  position_ += n;
  sent_ += n;
  // The end of the part is reported even if less than a step has passed since the previous report.
  // An empty part returns above and reports nothing.
  if (sent_ >= bytes_.size() || sent_ - last_report_ >= kProgressStepBytes) {
    last_report_ = sent_;
    if (progress_)
      progress_(sent_, bytes_.size());
  }
  return n;
}

// Lets the same bytes be read again from the start; all three counters go back together, so
// progress counts up from zero again.
void ProgressReader::rewind() noexcept {
  position_ = 0;
  sent_ = 0;
  last_report_ = 0;
}

std::string part_upload_url(std::string_view base_url, const PartQuery& query) {
  const std::pair<std::string, std::string> pairs[] = {
      {"md5", query.md5},
      {"sourceMd5", query.source_md5},
      {"partIndex", std::to_string(query.part_index)},
      {"userId", query.user_id}};
  // The path is appended as plain text, so base_url is expected without a trailing slash.
  return platform::append_query(std::string(base_url) + "/file/ibt", pairs,
                                platform::QueryEncoding::Form);
}

namespace {

// The reply's code as compact JSON, or <null> when absent.
std::string code_text(const std::optional<records::Value>& code) {
  if (!code)
    return "<null>";
  records::Writer w;
  w.value(*code);
  return w.take();
}

} // namespace

std::expected<std::string, IbtUploadError> read_part_reply(const HubReply& reply) {
  // The envelope decides between success and failure; the status only sets this flag and appears
  // in the messages.
  const bool unauthorized = reply.status == 401;
  const std::string status = support::http_status_text(reply.status);
  auto envelope = records::IbtFsResponse::from_json(reply.body);
  if (!envelope) {
    return std::unexpected(
        IbtUploadError{fmt::format("{} 响应非标准包装: {} (http {}, body: {})", kPartLabel,
                                   envelope.error(), status, support::first_chars(reply.body, 200)),
                       unauthorized});
  }
  if (!envelope->success) {
    return std::unexpected(IbtUploadError{
        fmt::format("{} 业务失败: code={} message={} (http {})", kPartLabel,
                    code_text(envelope->code), support::debug_optional(envelope->message), status),
        unauthorized});
  }
  if (!envelope->data) {
    return std::unexpected(
        IbtUploadError{fmt::format("{} 响应缺少 data (http {})", kPartLabel, status), false});
  }
  return std::move(envelope->data->key);
}

namespace {

// The part's bytes as the HTTP client reads them; the picker's reader drives the progress.
class PartBody final : public platform::HttpBodyReader {
public:
  explicit PartBody(ProgressReader& reader) : reader_(reader) {}
  std::expected<std::size_t, std::string> read(std::span<std::uint8_t> buffer) override {
    return reader_.read(buffer);
  }

private:
  ProgressReader& reader_;
};

} // namespace

std::expected<std::string, IbtUploadError>
upload_ibt_part(HubTransport& transport, std::string_view access_token, std::string_view base_url,
                std::span<const std::uint8_t> bytes, const PartQuery& query,
                UploadProgress progress, std::stop_token stop) {
  // The post points at body, and body refers to reader, so the transport must be done with both by
  // the time post returns.
  ProgressReader reader(bytes, std::move(progress));
  PartBody body(reader);
  HubPost post;
  post.url = part_upload_url(base_url, query);
  post.headers = {{"Authorization", fmt::format("Bearer {}", access_token)},
                  {"Content-Type", "application/octet-stream"}};
  post.body = &body;
  post.body_length = reader.total();
  post.connect_timeout = kUploadConnectTimeout;
  post.total_timeout = kUploadTotalTimeout;
  post.stop = std::move(stop);
  auto reply = transport.post(post);
  if (!reply) {
    const HubFailure& f = reply.error();
    // Checked before the stage, because a cancelled exchange is reported as stopped wherever it
    // was interrupted.
    if (f.cancelled)
      return std::unexpected(IbtUploadError{std::string(kUploadStopped), false, true});
    switch (f.stage) {
    case HubFailure::Stage::Client:
      return std::unexpected(IbtUploadError{fmt::format("构建 HTTP 客户端失败: {}", f.text)});
    case HubFailure::Stage::ReadBody:
      return std::unexpected(
          IbtUploadError{fmt::format("读取 {} 响应失败: {}", kPartLabel, f.text)});
    // Leaves the switch for the general message below, which also covers a stage value outside the
    // listed ones.
    case HubFailure::Stage::Request:
      break;
    }
    return std::unexpected(IbtUploadError{fmt::format("上传请求失败: {}", f.text)});
  }
  return read_part_reply(*reply);
}

} // namespace gridlune::core::picker
