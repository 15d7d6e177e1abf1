#pragma once
// Random (version 4) UUIDs.

#include <array>
#include <cstdint>
#include <string>

namespace gridlune::platform {

// A new random UUID of version 4 (RFC 9562) in lowercase hyphenated form, 36 characters. The
// bytes come from the system's cryptographic generator; should it fail, from the standard
// library's random device, so a UUID is always made.
std::string new_uuid_v4();

// The hyphenated lowercase form of 16 bytes with the version-4 and variant bits set.
std::string uuid_v4_text(std::array<std::uint8_t, 16> bytes);

} // namespace gridlune::platform
