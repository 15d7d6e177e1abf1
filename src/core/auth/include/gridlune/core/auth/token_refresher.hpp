#pragma once
// The access token's expiry and its refresh against the API service (POST /login/refresh), one
// refresh at a time process-wide, so uploads never run with an expired token and two callers
// that both saw the same token rejected refresh it only once.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "gridlune/core/paths/app_paths.hpp"
#include "gridlune/core/records/session.hpp"

namespace gridlune::core::auth {

inline constexpr std::string_view kRefresherLogTarget = "gridlune_pc_lib::core::auth::refresher";

// A token is handed out as it is while it has more than this left.
inline constexpr std::int64_t kFreshForSeconds = 300;
// A caller without a rejected token is not given a second refresh within this time.
inline constexpr std::uint64_t kRefreshGateMs = 10'000;
// After a failed refresh request the next one waits: 5 s after the first failure, twice as long
// after each further one, at most 2 minutes. Callers in between get the failure itself.
inline constexpr std::uint64_t kRefreshBackoffFirstMs = 5'000;
inline constexpr std::uint64_t kRefreshBackoffMaxMs = 120'000;
// The failure of a refresh after stop().
inline constexpr std::string_view kRefreshStopped = "刷新已停止";
// A refresh reply longer than this is not read.
inline constexpr std::uint64_t kMaxRefreshReplyBytes = 1 << 20;

struct RefreshError {
  std::string message; // Chinese, shown to the user or kept as an upload's last error
  bool retryable = false;
  friend bool operator==(const RefreshError&, const RefreshError&) = default;
};

// The `exp` claim of a JSON Web Token, in seconds since the epoch: the payload (second
// segment) decoded as URL-safe Base64 without padding, else with canonical padding, read as
// JSON; `exp` must be an integer that fits 64 signed bits. None for anything else.
std::optional<std::int64_t> jwt_exp(std::string_view token);

// The system clock in whole seconds since the epoch, 0 before it.
std::uint64_t unix_now_secs();

// The refresh request's time-outs: to connect, and for the whole exchange.
struct RefreshTimeouts {
  std::chrono::milliseconds connect{10'000};
  std::chrono::milliseconds total{20'000};
};

class TokenRefresher {
public:
  // Milliseconds since the epoch; the system clock unless a test gives another.
  using WallClockMs = std::function<std::uint64_t()>;
  using Timeouts = RefreshTimeouts;

  explicit TokenRefresher(paths::AppPaths paths, WallClockMs clock = {},
                          RefreshTimeouts timeouts = RefreshTimeouts());

  // The stored session when its access token is good for more than five minutes, else a
  // refreshed one. Reads the file without the refresher's lock.
  std::expected<records::SessionModel, RefreshError> ensure_fresh_session();

  // The session after a refresh under the refresher's lock. `stale` is the access token the
  // caller just saw rejected (HTTP 401); none when it merely wants a valid session. Returns the
  // stored session without a request when someone else refreshed already (the stored token
  // differs from `stale`), within 10 s of the last refresh (without `stale`), or while the
  // token is still fresh (without `stale`). On success session.json holds the result; on any
  // failure nothing stored changes. After a failed request no caller asks again before the
  // back-off has passed (see kRefreshBackoffFirstMs): each gets that failure at once, and a
  // caller that waited for the request in flight gets its outcome. A new refresh token (a new
  // login) or another bizServer is not held back.
  std::expected<records::SessionModel, RefreshError>
  refresh_tokens(std::optional<std::string_view> stale);

  const paths::AppPaths& paths() const noexcept { return paths_; }

  // For shutting down: ends a refresh request in progress at once and makes every later one
  // fail without a request ("刷新已停止", retryable); nothing stored changes.
  void stop() noexcept { stop_.request_stop(); }

private:
  std::uint64_t now_ms() const;
  std::expected<records::SessionModel, RefreshError> request_refresh(records::SessionModel stored);
  std::expected<records::SessionModel, RefreshError>
  send_refresh(records::SessionModel stored, const std::string& base, const std::string& url,
               const std::function<std::string(std::string_view)>& scrub);

  const paths::AppPaths paths_;
  const WallClockMs clock_;
  const Timeouts timeouts_;
  std::mutex mutex_;                  // held for a whole refresh, request included
  std::uint64_t last_refresh_ms_ = 0; // 0: never
  // The last failed request, while no request has succeeded since: its failure, the service
  // and refresh token it was made with, when it ended, and how many failed in a row.
  std::optional<RefreshError> last_failure_;
  std::string failed_key_;
  std::uint64_t failed_at_ms_ = 0;
  std::uint32_t failures_ = 0;
  std::stop_source stop_;
};

} // namespace gridlune::core::auth
