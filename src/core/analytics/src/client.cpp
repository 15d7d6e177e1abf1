/*
 * Describes this installation to the server and sends one batch of events as JSON, sorting the
 * result into accepted, rejected, rate-limited, cancelled or failed. It makes a single attempt and
 * leaves the queue alone, so the caller has to settle the batch according to the returned kind.
 */
#include "gridlune/core/analytics/client.hpp"

#include "gridlune/core/analytics/event_queue.hpp"
#include "gridlune/core/records/envelopes.hpp"
#include "gridlune/logging/log.hpp"
#include "gridlune/support/reply_text.hpp"
#include "log_targets.hpp"

namespace gridlune::core::analytics {

using targets::kClient;

ClientInfo build_client_info(std::string_view install_id, std::string_view app_version,
                             std::string_view channel, std::string_view os, std::string_view device,
                             std::string_view locale) {
  // The limits count characters, not bytes, so a multi-byte character is not split. The install id
  // and the channel are passed on uncut.
  return ClientInfo{std::string(install_id),         "pc",
                    truncate_chars(app_version, 32), std::string(channel),
                    truncate_chars(os, 100),         truncate_chars(device, 100),
                    truncate_chars(locale, 16)};
}

namespace {

// The first 200 characters of a reply body, with "…" when there was more.
std::string preview_of(std::string_view body) {
  std::string preview = truncate_chars(body, 200);
  // Both sizes are in bytes, and the preview is shorter only when something was cut off.
  if (preview.size() < body.size())
    preview += "\u2026";
  return preview;
}

} // namespace

SendOutcome send_batch(std::string_view base, const ClientInfo& info,
                       std::span<const records::PendingEvent> batch, const JsonPost& post) {
  using Kind = SendOutcome::Kind;
  // Strips every trailing slash, so "host/api//" and "host/api" both give
  // "host/api/analytics/events".
  while (!base.empty() && base.back() == '/')
    base.remove_suffix(1);
  const std::string url = std::string(base) + "/analytics/events";

  std::string body;
  try {
    body = records::EventBatch{info.install_id,  info.client,
                               info.app_version, info.channel,
                               info.os,          info.device,
                               info.locale,      records::to_event_payloads(batch)}
               .to_json();
  } catch (const std::exception& e) {
    // Rejected, not Failed, since sending the same events again would fail in the same way.
    return {Kind::Rejected, 0, std::string("序列化上报请求失败: ") + e.what()};
  }

  if (!post)
    return {Kind::Failed, 0, "构建 HTTP 客户端失败: no HTTP client"};
  auto reply = post(url, body);
  if (!reply) {
    if (reply.error().stage == PostFailure::Stage::Client)
      return {Kind::Failed, 0, "构建 HTTP 客户端失败: " + reply.error().text};
    // Kept apart from Failed so that a deliberate stop need not count as a failed send of the
    // events.
    if (reply.error().stage == PostFailure::Stage::Cancelled)
      return {Kind::Cancelled, 0, "上报已停止"};
    return {Kind::Failed, 0, "上报请求失败: " + reply.error().text};
  }

  const int status = reply->status;
  const std::string preview = preview_of(reply->body);
  const std::string detail = support::http_status_text(status) + " " + preview;
  // Has to come before the 400 to 499 range below, which would otherwise turn rate limiting into a
  // rejection.
  if (status == 429)
    return {Kind::RateLimited, 0, "上报被限流（http " + detail + "）"};
  // Only 202 can mean accepted; a 200 ends as Failed at the bottom. A readable body with success
  // false is a failure, while an unreadable one still counts as accepted with a count of 0,
  // because resending could duplicate the events.
  if (status == 202) {
    auto parsed = records::ApiResponse::from_json(reply->body);
    if (parsed && parsed->success)
      return {Kind::Accepted, parsed->data ? parsed->data->accepted : 0, {}};
    if (parsed && !parsed->success)
      return {Kind::Failed, 0, "上报失败（http " + detail + "）"};
    logging::warn(kClient, "埋点上报响应体形状不符（按已受理处理）: {}", preview);
    return {Kind::Accepted, 0, {}};
  }
  if (status >= 400 && status <= 499)
    return {Kind::Rejected, 0, "上报被拒绝（http " + detail + "）"};
  return {Kind::Failed, 0, "上报失败（http " + detail + "）"};
}

} // namespace gridlune::core::analytics
