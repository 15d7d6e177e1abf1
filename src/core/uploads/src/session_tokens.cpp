/*
 * Adapts the process's token refresher to the SessionTokens interface. Both calls go straight to
 * the refresher, pass on only the access token of the session it returns, and turn its error into
 * a TokenError with the same text and retry flag.
 */
#include "gridlune/core/uploads/session_tokens.hpp"

#include "gridlune/core/auth/token_refresher.hpp"

namespace gridlune::core::uploads {

namespace {

class RefresherTokens final : public SessionTokens {
public:
  explicit RefresherTokens(std::shared_ptr<auth::TokenRefresher> refresher)
      : refresher_(std::move(refresher)) {}

  std::expected<std::string, TokenError> fresh_access_token() override {
    auto session = refresher_->ensure_fresh_session();
    if (!session)
      return std::unexpected(TokenError(session.error().message, session.error().retryable));
    // The session is a local result, so its token can be moved out.
    return std::move(session->access_token);
  }

  std::expected<std::string, TokenError> refresh_access_token(std::string_view stale) override {
    auto session = refresher_->refresh_tokens(stale);
    if (!session)
      return std::unexpected(TokenError(session.error().message, session.error().retryable));
    return std::move(session->access_token);
  }

private:
  std::shared_ptr<auth::TokenRefresher> refresher_;
};

} // namespace

std::shared_ptr<SessionTokens> refresher_tokens(std::shared_ptr<auth::TokenRefresher> refresher) {
  // No refresher gives a null pointer, which the caller must check before use.
  if (!refresher)
    return nullptr;
  return std::make_shared<RefresherTokens>(std::move(refresher));
}

} // namespace gridlune::core::uploads
