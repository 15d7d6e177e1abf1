#include "gridlune/core/analytics/client.hpp"

#include "gridlune/core/analytics/event_queue.hpp"
#include "gridlune/logging/log.hpp"
#include "gridlune/records/envelopes.hpp"
#include "log_targets.hpp"

namespace gridlune::core::analytics {

using targets::kClient;

ClientInfo build_client_info(std::string_view install_id, std::string_view app_version,
                             std::string_view channel, std::string_view os, std::string_view device,
                             std::string_view locale) {
  return ClientInfo{std::string(install_id),         "pc",
                    truncate_chars(app_version, 32), std::string(channel),
                    truncate_chars(os, 100),         truncate_chars(device, 100),
                    truncate_chars(locale, 16)};
}

std::string_view status_reason(int status) noexcept {
  switch (status) {
  case 100:
    return "Continue";
  case 101:
    return "Switching Protocols";
  case 102:
    return "Processing";
  case 200:
    return "OK";
  case 201:
    return "Created";
  case 202:
    return "Accepted";
  case 203:
    return "Non Authoritative Information";
  case 204:
    return "No Content";
  case 205:
    return "Reset Content";
  case 206:
    return "Partial Content";
  case 207:
    return "Multi-Status";
  case 208:
    return "Already Reported";
  case 226:
    return "IM Used";
  case 300:
    return "Multiple Choices";
  case 301:
    return "Moved Permanently";
  case 302:
    return "Found";
  case 303:
    return "See Other";
  case 304:
    return "Not Modified";
  case 305:
    return "Use Proxy";
  case 307:
    return "Temporary Redirect";
  case 308:
    return "Permanent Redirect";
  case 400:
    return "Bad Request";
  case 401:
    return "Unauthorized";
  case 402:
    return "Payment Required";
  case 403:
    return "Forbidden";
  case 404:
    return "Not Found";
  case 405:
    return "Method Not Allowed";
  case 406:
    return "Not Acceptable";
  case 407:
    return "Proxy Authentication Required";
  case 408:
    return "Request Timeout";
  case 409:
    return "Conflict";
  case 410:
    return "Gone";
  case 411:
    return "Length Required";
  case 412:
    return "Precondition Failed";
  case 413:
    return "Payload Too Large";
  case 414:
    return "URI Too Long";
  case 415:
    return "Unsupported Media Type";
  case 416:
    return "Range Not Satisfiable";
  case 417:
    return "Expectation Failed";
  case 418:
    return "I'm a teapot";
  case 421:
    return "Misdirected Request";
  case 422:
    return "Unprocessable Entity";
  case 423:
    return "Locked";
  case 424:
    return "Failed Dependency";
  case 426:
    return "Upgrade Required";
  case 428:
    return "Precondition Required";
  case 429:
    return "Too Many Requests";
  case 431:
    return "Request Header Fields Too Large";
  case 451:
    return "Unavailable For Legal Reasons";
  case 500:
    return "Internal Server Error";
  case 501:
    return "Not Implemented";
  case 502:
    return "Bad Gateway";
  case 503:
    return "Service Unavailable";
  case 504:
    return "Gateway Timeout";
  case 505:
    return "HTTP Version Not Supported";
  case 506:
    return "Variant Also Negotiates";
  case 507:
    return "Insufficient Storage";
  case 508:
    return "Loop Detected";
  case 510:
    return "Not Extended";
  case 511:
    return "Network Authentication Required";
  default:
    return "<unknown status code>";
  }
}

namespace {

// The first 200 characters of a reply body, with "…" when there was more.
std::string preview_of(std::string_view body) {
  std::string preview = truncate_chars(body, 200);
  if (preview.size() < body.size())
    preview += "\u2026";
  return preview;
}

std::string status_text(int status) {
  return std::to_string(status) + " " + std::string(status_reason(status));
}

} // namespace

SendOutcome send_batch(std::string_view base, const ClientInfo& info,
                       std::span<const records::PendingEvent> batch, const JsonPost& post) {
  using Kind = SendOutcome::Kind;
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
    return {Kind::Rejected, 0, std::string("序列化上报请求失败: ") + e.what()};
  }

  if (!post)
    return {Kind::Failed, 0, "构建 HTTP 客户端失败: no HTTP client"};
  auto reply = post(url, body);
  if (!reply) {
    if (reply.error().stage == PostFailure::Stage::Client)
      return {Kind::Failed, 0, "构建 HTTP 客户端失败: " + reply.error().text};
    if (reply.error().stage == PostFailure::Stage::Cancelled)
      return {Kind::Cancelled, 0, "上报已停止"};
    return {Kind::Failed, 0, "上报请求失败: " + reply.error().text};
  }

  const int status = reply->status;
  const std::string preview = preview_of(reply->body);
  const std::string detail = status_text(status) + " " + preview;
  if (status == 429)
    return {Kind::RateLimited, 0, "上报被限流（http " + detail + "）"};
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
