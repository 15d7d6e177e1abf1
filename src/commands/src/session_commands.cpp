// The login session: the interface hands it over after logging in; the core keeps it in
// session.json and in memory, and passes its credentials to the upload services.
#include "call.hpp"

namespace gridlune::commands {

namespace {

std::expected<std::shared_ptr<SessionPort>, std::string> take_sessions(const AppState& state) {
  if (!state.token_refresher)
    return std::unexpected(std::string(kSessionMissing));
  return state.token_refresher;
}

void put_in_cache(AppState& state, std::optional<records::SessionModel> session) {
  // A lock that cannot be taken is passed over: the cache keeps its old content and the command
  // still goes on.
  if (auto g = state.session_cache->lock())
    **g = std::move(session);
}

Outcome session_json(const std::optional<records::SessionModel>& session) {
  // Having no session is a normal answer, JSON null, and not an error.
  if (!session)
    return json_null();
  return session->to_json();
}

} // namespace

// Reads the store again on each call and brings the cache in line with it; when nothing is stored,
// the cache is emptied too.
void cmd_get_session(Call& call) {
  GL_TRY(state, take_state(call));
  GL_TRY(sessions, take_sessions(**state));
  auto loaded = (*sessions)->load_session();
  put_in_cache(**state, loaded);
  call.reply(session_json(loaded));
}

void cmd_save_session(Call& call) {
  GL_TRY(state, take_state(call));
  GL_TRY(access, call.args.required<std::string>(call.command, "accessToken"));
  GL_TRY(refresh, call.args.required<std::string>(call.command, "refreshToken"));
  GL_TRY(user, call.args.required<records::UserModel>(call.command, "user"));
  GL_TRY(sessions, take_sessions(**state));
  // Built only after every argument has decoded and the session port is known, so a bad call
  // changes neither the store nor the cache.
  records::SessionModel session{std::move(*access), std::move(*refresh), std::move(*user)};
  (*sessions)->store_session(session);
  put_in_cache(**state, std::move(session));
  // Receives only the state, not the session, so it has to follow the cache update.
  sync_credentials(**state);
  call.reply(json_null());
}

// The token refresh runs as a blocking job, and the second function finishes the command
// afterwards. That function owns the state pointer and the reply, because this call may be gone by
// then.
void cmd_refresh_session(Call& call) {
  GL_TRY(state, take_state(call));
  GL_TRY(stale, call.args.optional<std::string>(call.command, "staleAccessToken"));
  GL_TRY(sessions, take_sessions(**state));
  call.runtime->run_blocking<records::SessionModel>(
      [sessions = *sessions, stale = std::move(*stale)]() mutable {
        return sessions->refresh_tokens(std::move(stale));
      },
      [st = *state, reply = std::move(call.reply)](
          std::expected<records::SessionModel, std::string> refreshed) mutable {
        // A failed refresh only reports its error; the cached session and the credentials stay as
        // they were.
        if (!refreshed) {
          reply(std::unexpected(std::move(refreshed.error())));
          return;
        }
        put_in_cache(*st, *refreshed);
        sync_credentials(*st);
        reply(session_json(*refreshed));
      });
}

void cmd_clear_session(Call& call) {
  GL_TRY(state, take_state(call));
  GL_TRY(sessions, take_sessions(**state));
  // nullopt empties the cache, and the credentials are synchronised last, when the cache and the
  // store have both been dealt with.
  put_in_cache(**state, std::nullopt);
  (*sessions)->remove_session();
  sync_credentials(**state);
  call.reply(json_null());
}

} // namespace gridlune::commands
