#pragma once
// The login session as the part uploaders need it: an access token for an attempt, and one
// refresh after the hub rejected a token (HTTP 401). Implemented over the token refresher, which
// serialises refreshes process-wide; the uploaders' tests give fakes.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace gridlune::core::auth {
class TokenRefresher;
} // namespace gridlune::core::auth

namespace gridlune::core::uploads {

// Why no token came: the refresher's text, and whether trying again later may help.
struct TokenError {
  TokenError(std::string text, bool may_retry = false) // NOLINT: a text alone is an error
      : message(std::move(text)), retryable(may_retry) {}
  std::string message;
  bool retryable = false;
};

class SessionTokens {
public:
  virtual ~SessionTokens() = default;
  // The stored session's access token, refreshed first when it expires within five minutes.
  virtual std::expected<std::string, TokenError> fresh_access_token() = 0;
  // A refreshed access token after the hub rejected `stale` (HTTP 401). A refresh that another
  // caller has just made for the same stale token is reused, not repeated. May be empty when
  // the service answered without one.
  virtual std::expected<std::string, TokenError> refresh_access_token(std::string_view stale) = 0;
};

// The tokens of session.json through the process's refresher.
std::shared_ptr<SessionTokens> refresher_tokens(std::shared_ptr<auth::TokenRefresher> refresher);

// The simulator's connected flag, as the link monitor last saw it.
using ConnectedProbe = std::function<bool()>;

} // namespace gridlune::core::uploads
