#pragma once
// session.json: the login session (access token, refresh token, user) directly under the
// application root. The only code that reads, writes or deletes that file; it keeps nothing in
// memory, every call goes to the file.
//
// The tokens are the user's credentials: the file is written for its owner alone, and no log
// line or error text here carries any part of its content.

#include <cstdint>
#include <optional>
#include <string_view>

#include "gridlune/core/paths/app_paths.hpp"
#include "gridlune/core/records/session.hpp"

namespace gridlune::core::auth {

inline constexpr std::string_view kSessionLogTarget = "gridlune_pc_lib::core::auth::session";

// The largest session.json read: two tokens and a user record take a few kilobytes.
inline constexpr std::uint64_t kSessionFileLimit = 1 << 20;

// The stored session, or none: no root, no file, or a file that does not load (not a usable
// stored file: a link, not a regular file, over kSessionFileLimit, not UTF-8; or not exactly one
// session object, white space allowed after it). A file that does not load is moved to
// session.json.bad with a warning saying why (the driver is signed out; nothing of the file is
// logged).
std::optional<records::SessionModel> load_session(const paths::AppPaths& paths);

// Writes the session over the file (indented by two spaces, user null when absent, no final
// line feed), creating the root first; through a temporary file renamed over the old one,
// readable by the owner alone. A file there that does not load is first moved to
// session.json.bad, as load_session does. Nothing is reported to the caller; failures are
// logged.
void store_session(const paths::AppPaths& paths, const records::SessionModel& session);

// Deletes the file; a missing file or any failure is silently ignored.
void remove_session(const paths::AppPaths& paths);

} // namespace gridlune::core::auth
