#pragma once
// UTF-8 <-> UTF-16 for the Windows backends (the W functions of the API take UTF-16).

#include <string>
#include <string_view>

namespace gridlune::platform::windows {

// Invalid UTF-8 sequences become U+FFFD.
std::wstring widen(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view utf16);

} // namespace gridlune::platform::windows
