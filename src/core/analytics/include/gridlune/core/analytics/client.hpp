#pragma once
// Sending one batch of analytics events to the hub service: POST <base>/analytics/events with a
// JSON EventBatch, no login token, and the reply judged by its status code.

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "gridlune/core/records/analytics.hpp"

namespace gridlune::core::analytics {

// The sender's description, built per batch; texts over their limit are cut by characters.
struct ClientInfo {
  std::string install_id;
  std::string client; // always "pc"
  std::string app_version;
  std::string channel; // "nightly" or "stable"
  std::string os;
  std::string device;
  std::string locale;

  friend bool operator==(const ClientInfo&, const ClientInfo&) = default;
};

// Cuts app version to 32 characters, os and device to 100, locale to 16.
ClientInfo build_client_info(std::string_view install_id, std::string_view app_version,
                             std::string_view channel, std::string_view os, std::string_view device,
                             std::string_view locale);

struct SendOutcome {
  // Cancelled: the post was stopped (the program is exiting); not the batch's failure.
  enum class Kind { Accepted, Failed, RateLimited, Rejected, Cancelled };
  Kind kind = Kind::Failed;
  std::uint64_t accepted = 0; // Accepted: the service's count
  std::string message;        // the other kinds: what went wrong

  friend bool operator==(const SendOutcome&, const SendOutcome&) = default;
};

// What one POST answered: its status and its body (empty when the body could not be read).
struct HttpReply {
  int status = 0;
  std::string body;
};

// Why one POST got no answer: the client could not be made, or the request failed in transport
// (no connection, time-out, TLS). The text is the client's, free of the URL's query and of any
// credential. Cancelled: the post's stop ended it.
struct PostFailure {
  enum class Stage { Client, Transport, Cancelled };
  Stage stage = Stage::Transport;
  std::string text;
};

// The analytics service answers with a small JSON envelope; a longer reply is refused unread.
inline constexpr std::uint64_t kMaxAnalyticsReplyBytes = std::uint64_t{1} << 20;

// Makes one blocking JSON POST of `body` to `url` with "Content-Type: application/json" and no
// other header of the program's own, on a client made for this request alone (connect time-out
// 10 s, whole request 30 s, reply up to kMaxAnalyticsReplyBytes).
using JsonPost = std::function<std::expected<HttpReply, PostFailure>(const std::string& url,
                                                                     const std::string& body)>;

// The JSON POST of the platform's HTTP client; a stop requested on `stop` ends a post in
// progress (the failure's stage is then Cancelled).
JsonPost platform_json_post(std::stop_token stop = {});

// Sends `batch` to `base` (trailing "/" removed) + "/analytics/events" and classifies the reply:
// 202 with success true → Accepted (data.accepted, or 0); 202 with success false → Failed, so
// the batch backs off instead of being lost; 202 with a body of another shape → Accepted (0)
// with a warning; 429 → RateLimited; other 4xx → Rejected; everything else → Failed. Blocking.
SendOutcome send_batch(std::string_view base, const ClientInfo& info,
                       std::span<const records::PendingEvent> batch, const JsonPost& post);

} // namespace gridlune::core::analytics
