#pragma once
// Text decoding shared by every reader of outside bytes.

#include <string>
#include <string_view>

namespace gridlune::support {

// Decodes single-byte ISO-8859-1 text: byte n becomes U+00n, encoded as UTF-8. Never fails.
std::string latin1_to_utf8(std::string_view bytes);

// Encodes UTF-8 text as ISO-8859-1; characters above U+00FF become '?'. Invalid UTF-8 bytes are
// taken as single Latin-1 characters.
std::string utf8_to_latin1(std::string_view utf8);

// Decodes UTF-8, replacing each maximal invalid subsequence with U+FFFD (the replacement rule
// of the Unicode standard, section 3.9 "U+FFFD Substitution of Maximal Subparts").
std::string utf8_lossy(std::string_view bytes);

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

}  // namespace gridlune::support
