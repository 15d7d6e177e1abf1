#pragma once
// The bodies of the session commands (get_session, save_session, refresh_session,
// clear_session) and sync_credentials, over narrow interfaces: the command layer decodes the
// arguments, runs them on its threads and writes the JSON replies.

#include <expected>
#include <mutex>
#include <optional>
#include <string>

#include "gridlune/core/auth/credentials.hpp"
#include "gridlune/core/auth/token_refresher.hpp"
#include "gridlune/core/paths/app_paths.hpp"
#include "gridlune/core/records/session.hpp"

namespace gridlune::core::auth {

Credentials credentials_of(const std::optional<records::SessionModel>& session);

// Where sync_credentials pushes the credentials, in this order. Implementations skip a service
// that is not there.
class CredentialTargets {
public:
  virtual ~CredentialTargets() = default;
  virtual void set_picker_credentials(const Credentials& credentials) = 0;
  virtual void set_irm_credentials(const Credentials& credentials) = 0;
};

// The session as the running program holds it (filled from session.json at start). It can
// differ from the file: get_session makes it follow the file again.
class SessionCache {
public:
  explicit SessionCache(std::optional<records::SessionModel> initial = std::nullopt)
      : session_(std::move(initial)) {}
  std::optional<records::SessionModel> get() const;
  void set(std::optional<records::SessionModel> session);

private:
  mutable std::mutex mutex_;
  std::optional<records::SessionModel> session_;
};

// get_session: the stored session (or none), which also replaces the cache. Pushes nothing.
std::optional<records::SessionModel> get_session(const paths::AppPaths& paths, SessionCache& cache);

// save_session: stores the session (file first, then cache) and pushes its credentials. The
// tokens are taken as given.
void save_session(const paths::AppPaths& paths, SessionCache& cache, CredentialTargets& targets,
                  records::SessionModel session);

// refresh_session: refresh_tokens with the optional stale token (blocking: run it off the
// interface's thread). On success the cache takes the result and the credentials are pushed;
// on failure the refresher's message is the command's error and nothing else changes.
std::expected<records::SessionModel, std::string>
refresh_session(TokenRefresher& refresher, SessionCache& cache, CredentialTargets& targets,
                std::optional<std::string> stale_access_token);

// clear_session: empties the cache, deletes the file, pushes empty credentials.
void clear_session(const paths::AppPaths& paths, SessionCache& cache, CredentialTargets& targets);

// Pushes the cached session's credentials: to the picker, then to the IRM service.
void sync_credentials(const SessionCache& cache, CredentialTargets& targets);

} // namespace gridlune::core::auth
