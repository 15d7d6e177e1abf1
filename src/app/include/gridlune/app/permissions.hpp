#pragma once
// The per-window permission table of the shell's facility commands, and the checks made with
// it: which window may call which `plugin:<facility>|<command>`, the URL scope of the HTTP
// facility and the opener's URL patterns.
//
// The table is built once with the application context and never changes. The program's own
// commands (names without the `plugin:` prefix) are not looked up in it: every window of ours
// may call them.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gridlune/app/url.hpp"

namespace gridlune::app {

// Test builds add the two loopback development servers to the HTTP allow list.
enum class BuildKind : std::uint8_t { Release, Test };

// {allow, deny}: URL pattern texts (the HTTP scope) or whole-text wildcard patterns (opener).
struct Scope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
  friend bool operator==(const Scope&, const Scope&) = default;
};

// One grant of a facility command.
struct Grant {
  std::vector<std::string> windows;   // wildcard patterns over the calling window's label
  std::vector<std::string> webviews;  // the same over the calling web view's label
  bool local = true;                  // holds for our own pages only
  std::optional<std::uint64_t> scope; // a command scope number
  friend bool operator==(const Grant&, const Grant&) = default;
};

struct PermissionTable {
  std::map<std::string, std::vector<Grant>, std::less<>> allowed;
  std::map<std::string, std::vector<Grant>, std::less<>> denied;
  std::map<std::uint64_t, Scope> command_scopes;
  std::map<std::string, Scope, std::less<>> facility_scopes;
  bool own_commands_tested = false;
};

// The table the program runs with.
PermissionTable build_permission_table(BuildKind kind);

// The outcome of an admitted facility command: the scopes its facility receives.
struct Authorization {
  std::vector<Scope> command_scopes; // of the applicable grants that name one
  std::optional<Scope> facility_scope;
};

// "plugin:window|hide" -> {"window", "hide"}; nullopt for an own command or a malformed name.
struct FacilityCommand {
  std::string_view facility;
  std::string_view command;
};
std::optional<FacilityCommand> split_facility_command(std::string_view full_name);

// Tests one facility command from the window `window_label`. `local` is true when the calling
// page is one of our own. Fails with "Command {} not allowed by ACL".
std::expected<Authorization, std::string> authorize(const PermissionTable& table,
                                                    std::string_view window_label,
                                                    std::string_view full_name, bool local);

// The HTTP facility's URL test: the parsed URL when it matches an allow entry of the scopes and
// no deny entry; else "url not allowed on the configured scope: {}" (an unparsable URL too).
std::expected<HttpUrl, std::string> check_fetch_url(const Authorization& auth,
                                                    std::string_view url_text);

// The opener's URL test; fails with "Not allowed to open url " followed by the URL.
std::expected<void, std::string> check_opener_url(const PermissionTable& table,
                                                  std::string_view url);

// The shell's error texts.
std::string not_allowed_text(std::string_view full_name);
std::string command_not_found_text(std::string_view full_name);
std::string plugin_not_found_text(std::string_view facility);
std::string url_not_allowed_text(std::string_view url);

} // namespace gridlune::app
