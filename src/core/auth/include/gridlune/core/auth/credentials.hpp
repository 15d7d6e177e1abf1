#pragma once
// What the upload services need of the login session.

#include <string>

namespace gridlune::core::auth {

// The user's id and the access token; both empty without a session, the id empty for a session
// without a user.
struct Credentials {
  std::string user_id;
  std::string access_token;
  friend bool operator==(const Credentials&, const Credentials&) = default;
};

} // namespace gridlune::core::auth
