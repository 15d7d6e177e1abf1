#pragma once
// Keeping tokens out of texts that reach a log or the interface: reply bodies and parse errors
// quote whatever the service sent, which may be a token.

#include <span>
#include <string>
#include <string_view>

namespace gridlune::core::auth {

// `text` with every secret replaced by "***": each of `known` (4 bytes or longer), the string
// value after any JSON key naming a token ("accessToken", "refreshToken", "access_token",
// "refresh_token", "token"), even when cut off, and anything shaped like a JSON Web Token
// (three dot-separated Base64url runs, the first two of 8 characters or more).
std::string scrub_secrets(std::string_view text, std::span<const std::string_view> known = {});

} // namespace gridlune::core::auth
