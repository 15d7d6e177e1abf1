/*
 * Keeps three holders of the login in step: the session file, the in-memory SessionCache and the
 * credentials handed to the CredentialTargets. Saving, refreshing and clearing each change the
 * cache and then call sync_credentials, which reads the cache back, so the targets get whatever it
 * holds at that moment. Loading through get_session fills the cache but pushes nothing to the
 * targets.
 */
#include "gridlune/core/auth/session_commands.hpp"

#include "gridlune/core/auth/session_store.hpp"

namespace gridlune::core::auth {

Credentials credentials_of(const std::optional<records::SessionModel>& session) {
  if (!session)
    return {};
  return Credentials{session->user ? session->user->user_id : std::string(), session->access_token};
}

std::optional<records::SessionModel> SessionCache::get() const {
  std::lock_guard lock(mutex_);
  return session_;
}

void SessionCache::set(std::optional<records::SessionModel> session) {
  std::lock_guard lock(mutex_);
  session_ = std::move(session);
}

std::optional<records::SessionModel> get_session(const paths::AppPaths& paths,
                                                 SessionCache& cache) {
  auto loaded = load_session(paths);
  cache.set(loaded);
  return loaded;
}

void save_session(const paths::AppPaths& paths, SessionCache& cache, CredentialTargets& targets,
                  records::SessionModel session) {
  // The file is written first because the next line moves the session away.
  store_session(paths, session);
  cache.set(std::move(session));
  sync_credentials(cache, targets);
}

std::expected<records::SessionModel, std::string>
refresh_session(TokenRefresher& refresher, SessionCache& cache, CredentialTargets& targets,
                std::optional<std::string> stale_access_token) {
  auto refreshed = refresher.refresh_tokens(
      stale_access_token ? std::optional<std::string_view>(*stale_access_token) : std::nullopt);
  if (!refreshed)
    return std::unexpected(std::move(refreshed.error().message));
  // The refresher has already dealt with the file, so only the cache and the targets are brought
  // up to date here.
  cache.set(*refreshed);
  sync_credentials(cache, targets);
  return std::move(*refreshed);
}

void clear_session(const paths::AppPaths& paths, SessionCache& cache, CredentialTargets& targets) {
  cache.set(std::nullopt);
  remove_session(paths);
  sync_credentials(cache, targets);
}

void sync_credentials(const SessionCache& cache, CredentialTargets& targets) {
  const Credentials credentials = credentials_of(cache.get());
  targets.set_picker_credentials(credentials);
  targets.set_irm_credentials(credentials);
}

} // namespace gridlune::core::auth
