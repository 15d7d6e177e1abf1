/*
 * Turns the stored session into one with a usable access token, asking bizServer for new tokens
 * when needed. ensure_fresh_session returns the file's session while its token has time left and
 * otherwise goes to refresh_tokens, which decides under the mutex whether a request is due.
 * request_refresh then checks the address and the back-off, and send_refresh does the HTTP
 * exchange and stores the result. The mutex stays held through the exchange, so callers arriving
 * meanwhile wait and then load the tokens it stored.
 */
#include "gridlune/core/auth/token_refresher.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "gridlune/core/auth/session_store.hpp"
#include "gridlune/core/config/config_store.hpp"
#include "gridlune/logging/log.hpp"
#include "gridlune/platform/base64.hpp"
#include "gridlune/platform/http_client.hpp"
#include "gridlune/platform/http_url.hpp"
#include "gridlune/records/text_reader.hpp"
#include "gridlune/support/reply_text.hpp"
#include "gridlune/support/secret_mask.hpp"
#include "gridlune/support/text.hpp"

namespace gridlune::core::auth {

namespace {

using records::SessionModel;

std::unexpected<RefreshError> fail(std::string message, bool retryable) {
  return std::unexpected(RefreshError{std::move(message), retryable});
}

// A clock set before 1970 reads as 0; a negative count would become a huge unsigned time.
std::uint64_t system_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0)
    return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// Seconds left before `exp`; none when the token's expiry is unknown.
std::optional<std::int64_t> seconds_left(std::string_view token, std::uint64_t now_secs) {
  const auto exp = jwt_exp(token);
  if (!exp)
    return std::nullopt;
  // Capped at the signed maximum first, so the cast cannot come out negative.
  const auto now = static_cast<std::int64_t>(
      std::min<std::uint64_t>(now_secs, std::numeric_limits<std::int64_t>::max()));
  // Saturating: an expiry near the limits of 64 bits must not wrap.
  if (*exp < 0 && now > std::numeric_limits<std::int64_t>::max() + *exp)
    return std::numeric_limits<std::int64_t>::min();
  return *exp - now;
}

// The wait after `failures` failed requests in a row: the first delay doubled per further one.
std::uint64_t backoff_ms(std::uint32_t failures) {
  // With a first delay of d, counts 1, 2 and 3 give d, 2d and 4d. The loop stops once the maximum
  // is reached, so a large count cannot overflow the delay.
  std::uint64_t delay = kRefreshBackoffFirstMs;
  for (std::uint32_t i = 1; i < failures && delay < kRefreshBackoffMaxMs; ++i)
    delay *= 2;
  return std::min(delay, kRefreshBackoffMaxMs);
}

// An unknown expiry counts as not fresh, so a token that jwt_exp cannot read leads to a refresh.
bool still_fresh(std::string_view token, std::uint64_t now_secs) {
  const auto left = seconds_left(token, now_secs);
  return left && *left > kFreshForSeconds;
}

// The base URL as it may be logged: without userinfo, query or fragment.
std::string loggable(std::string_view url) {
  // Query and fragment go first, so that an @ inside them is not taken for the end of the
  // userinfo.
  url = url.substr(0, url.find_first_of("?#"));
  const auto scheme = url.find("://");
  const auto at = url.find('@');
  if (scheme != std::string_view::npos && at != std::string_view::npos && at > scheme) {
    // Only an @ before the first slash ends userinfo: after the scheme, u:p@host/x becomes host/x,
    // while host/a@b is kept whole.
    const auto slash = url.find('/', scheme + 3);
    if (slash == std::string_view::npos || at < slash)
      return std::string(url.substr(0, scheme + 3)) + std::string(url.substr(at + 1));
  }
  return std::string(url);
}

} // namespace

// Takes the text between the first and second dot, so a.b.c gives b, decodes it as JSON and reads
// `exp`. A failure at any step gives no expiry instead of an error.
std::optional<std::int64_t> jwt_exp(std::string_view token) {
  const auto dot = token.find('.');
  if (dot == std::string_view::npos)
    return std::nullopt;
  std::string_view payload = token.substr(dot + 1);
  payload = payload.substr(0, payload.find('.'));
  auto bytes = platform::base64_decode(payload, platform::Base64Alphabet::UrlSafe,
                                       platform::Base64Padding::Forbidden);
  // JWT parts are normally written without padding; a padded one gets this second try.
  if (!bytes)
    bytes = platform::base64_decode(payload, platform::Base64Alphabet::UrlSafe,
                                    platform::Base64Padding::Required);
  if (!bytes)
    return std::nullopt;
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  const auto value = records::parse_value(text);
  if (!value)
    return std::nullopt;
  const records::Value* exp = value->find("exp");
  if (exp == nullptr)
    return std::nullopt;
  // A number above the signed 64-bit maximum is treated as no expiry, as is a value of another
  // kind, such as a string.
  if (exp->kind() == records::Value::Kind::Unsigned &&
      exp->as_unsigned() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(exp->as_unsigned());
  if (exp->kind() == records::Value::Kind::Negative)
    return exp->as_negative();
  return std::nullopt;
}

std::uint64_t unix_now_secs() {
  return system_ms() / 1000;
}

// An empty clock falls back to system_ms. The freshness, gate and back-off checks all read the
// time through clock_, so a supplied clock steers them together.
TokenRefresher::TokenRefresher(paths::AppPaths paths, WallClockMs clock, Timeouts timeouts)
    : paths_(std::move(paths)), clock_(clock ? std::move(clock) : WallClockMs(system_ms)),
      timeouts_(timeouts) {}

std::uint64_t TokenRefresher::now_ms() const {
  return clock_();
}

// Runs without the mutex as a shortcut for the common case; refresh_tokens loads the file and
// checks again under the lock. Passing nullopt says that no token was rejected, which lets that
// second check end the call without a request.
std::expected<SessionModel, RefreshError> TokenRefresher::ensure_fresh_session() {
  auto stored = load_session(paths_);
  if (!stored)
    return fail("未登录（本地无会话）", false);
  if (stored->access_token.empty())
    return fail("未登录（本地会话无 access token）", false);
  if (still_fresh(stored->access_token, now_ms() / 1000))
    return std::move(*stored);
  return refresh_tokens(std::nullopt);
}

std::expected<SessionModel, RefreshError>
TokenRefresher::refresh_tokens(std::optional<std::string_view> stale) {
  std::lock_guard lock(mutex_);
  auto stored = load_session(paths_);
  if (!stored)
    return fail("未登录（本地无会话），无法刷新 token", false);
  // Someone refreshed since the caller's token was rejected.
  if (stale && *stale != stored->access_token)
    return std::move(*stored);
  const std::uint64_t now = now_ms();
  // Zero means that this object has not refreshed yet. If the clock has gone back, the elapsed
  // time counts as 0 and the gate stays shut. The gate holds even for a caller whose rejected
  // token is still the stored one.
  if (last_refresh_ms_ != 0 &&
      (now > last_refresh_ms_ ? now - last_refresh_ms_ : 0) < kRefreshGateMs)
    return std::move(*stored);
  // A caller that names a rejected token skips this check, since the rejection counts for more
  // than an expiry that still looks good.
  if (!stale && still_fresh(stored->access_token, now / 1000))
    return std::move(*stored);
  if (stored->refresh_token.empty())
    return fail("缺少 refresh token，无法刷新（请重新登录）", false);
  return request_refresh(std::move(*stored));
}

std::expected<SessionModel, RefreshError> TokenRefresher::request_refresh(SessionModel stored) {
  if (stop_.stop_requested())
    return fail(std::string(kRefreshStopped), true);
  // Read from config.json for each request, so a changed bizServer takes effect without a new
  // refresher.
  const std::string base = config::effective_config(paths_).biz_server;
  const std::string url =
      base + "/login/refresh?refresh_token=" + platform::percent_encode(stored.refresh_token);
  // The refresh token rides in the query: only over https or to this computer.
  if (!platform::may_carry_credentials(url))
    return fail("刷新地址不安全：bizServer 必须是 https 地址或本机回环地址", false);
  // Copied before `stored` is moved into send_refresh. The encoded form is listed as well, because
  // the URL holds the refresh token that way and an error text may quote the URL.
  const std::array<std::string, 3> known{stored.access_token, stored.refresh_token,
                                         platform::percent_encode(stored.refresh_token)};
  const auto scrub = [&known](std::string_view text) { return support::mask_secrets(text, known); };

  // A failing service is asked again only after the back-off, whoever asks.
  const std::string key = base + '\n' + stored.refresh_token;
  // The key joins server and refresh token, so after a new login or a change of bizServer the
  // request goes out at once instead of waiting out the old failure.
  if (last_failure_ && failed_key_ == key) {
    const std::uint64_t now = now_ms();
    if ((now > failed_at_ms_ ? now - failed_at_ms_ : 0) < backoff_ms(failures_))
      return std::unexpected(*last_failure_);
  }
  auto got = send_refresh(std::move(stored), base, url, scrub);
  if (got) {
    last_failure_.reset();
    failures_ = 0;
  } else if (!stop_.stop_requested()) {
    // A stopped exchange is not counted, as it says nothing about the service. The count starts
    // over when the failure belongs to another key.
    if (failed_key_ != key)
      failures_ = 0;
    last_failure_ = got.error();
    failed_key_ = key;
    // Taken after the exchange, so a slow timeout does not use up part of the back-off.
    failed_at_ms_ = now_ms();
    // The cap keeps the count from wrapping; the delay itself is limited in backoff_ms.
    failures_ = std::min<std::uint32_t>(failures_ + 1, 32);
  }
  return got;
}

std::expected<SessionModel, RefreshError>
TokenRefresher::send_refresh(SessionModel stored, const std::string& base, const std::string& url,
                             const std::function<std::string(std::string_view)>& scrub) {

  logging::info(kRefresherLogTarget, "[refresher] 向 API 服务发送刷新请求: {}/login/refresh",
                scrub(loggable(base)));
  platform::HttpRequest req;
  req.method = "POST";
  req.url = url;
  req.carries_credentials = true;
  req.connect_timeout = timeouts_.connect;
  req.total_timeout = timeouts_.total;
  req.max_response_bytes = kMaxRefreshReplyBytes;
  req.stop = stop_.get_token();
  auto res = platform::http_request(req);
  if (!res) {
    if (res.error().cancelled)
      return fail(std::string(kRefreshStopped), true);
    const std::string why = scrub(res.error().text);
    switch (res.error().stage) {
    case platform::HttpError::Stage::Client:
      return fail("构建 HTTP 客户端失败: " + why, true);
    case platform::HttpError::Stage::Request:
      return fail("刷新请求失败: " + why, true);
    case platform::HttpError::Stage::ReadBody:
      return fail("读取刷新响应失败: " + why, true);
    }
  }
  const std::string status = support::http_status_text(res->status);
  logging::info(kRefresherLogTarget, "[refresher] 刷新响应 HTTP {}", status);
  const std::string body = support::utf8_lossy(res->body);

  // If parsing fails, the body is masked before it is cut to 200 characters: cutting first could
  // leave part of a token that no longer matches a known secret.
  auto reply = records::RefreshResponse::from_json(body);
  if (!reply)
    return fail("刷新响应非标准包装: " + scrub(reply.error()) + " (http " + status +
                    ", body: " + support::first_chars(scrub(body), 200) + ")",
                true);
  // A well-formed reply without success is taken as the service's answer and is not retryable,
  // unlike a reply that is malformed or lacks data.
  if (!reply->success) {
    std::optional<std::string> message;
    if (reply->message)
      message = scrub(*reply->message);
    return fail("刷新 token 业务失败: " + support::debug_optional(message) + " (http " + status +
                    ")",
                false);
  }
  if (!reply->data || reply->data->access_token.empty())
    return fail("刷新响应缺少 data (http " + status + ")", true);

  // Only what the reply carries is replaced; without a new refresh token or user, the stored ones
  // stay.
  stored.access_token = std::move(reply->data->access_token);
  if (reply->data->refresh_token)
    stored.refresh_token = std::move(*reply->data->refresh_token);
  if (reply->data->user)
    stored.user = std::move(*reply->data->user);
  store_session(paths_, stored);
  // Set on success only: it opens the gate period in refresh_tokens, while failures are spaced by
  // the back-off.
  last_refresh_ms_ = now_ms();
  logging::info(kRefresherLogTarget, "会话 token 已刷新（session.json 已更新）");
  return stored;
}

} // namespace gridlune::core::auth
