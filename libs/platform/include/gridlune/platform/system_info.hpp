#pragma once
// What the program tells a service about the system it runs on.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace gridlune::platform {

// One line naming the operating system's type, version and word size, for example
// "Windows 10.0.19045 (64-bit)" or "Linux 6.1.0-18-amd64 (64-bit)". Never fails: parts the
// system does not tell are left out.
std::string os_description();

// The user's preferred interface languages as language tags ("zh-CN", "en-US"), most preferred
// first; empty when the system names none. Windows: the user's preferred UI languages; elsewhere
// the POSIX locale environment (see ui_languages_from_posix_env).
std::vector<std::string> preferred_ui_languages();

// Returns an environment variable's value, or nothing when it is unset.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The languages the POSIX locale variables name, in the order gettext consults them: every entry
// of the colon-separated LANGUAGE, then the first set one of LC_ALL, LC_MESSAGES and LANG. A
// locale name "ll_CC.codeset@modifier" becomes the tag "ll-CC"; "C" and "POSIX" name no language.
// Duplicates are dropped.
std::vector<std::string> ui_languages_from_posix_env(const EnvironmentLookup& env);

} // namespace gridlune::platform
