#pragma once
// Keeping secrets (login tokens, passwords, Authorization values) out of texts that leave the
// code that holds them: log lines, error texts, analytics events, reply previews.

#include <span>
#include <string>
#include <string_view>

namespace gridlune::support {

// What stands in for a masked secret.
inline constexpr std::string_view kMaskedSecret = "***";

// `text` with these replaced by kMaskedSecret:
// - every occurrence of one of the `known` secret values (the session's access and refresh
//   tokens); values shorter than 8 bytes are ignored, they would mask ordinary words;
// - the value after "Authorization" followed by ":" or "=" (any case, quoted or not), up to the
//   end of the line, a closing quote or one of , ; & }
// - the credential after "Bearer " (any case);
// - JWT-shaped texts: "eyJ" and base64url characters, a dot, base64url characters, a dot and
//   optionally more of them;
// - the value of a member or parameter named accessToken, refreshToken, access_token,
//   refresh_token or password (any case), as "name": "value", name=value or name: value.
// Everything else is kept byte for byte.
std::string mask_secrets(std::string_view text, std::span<const std::string> known = {});

} // namespace gridlune::support
