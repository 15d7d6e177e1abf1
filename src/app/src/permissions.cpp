/*
 * Decides which commands a window may call and which URLs it may reach. build_permission_table
 * fills a table of grants keyed by full command name, authorize looks a call up in it and collects
 * the scopes that come with the matching grants, and check_fetch_url tests an address against
 * those scopes. Links to be opened are tested by check_opener_url directly against the table.
 * Denials go before permissions, and whatever no entry allows is refused.
 */
#include "gridlune/app/permissions.hpp"

#include <array>
#include <span>

#include "gridlune/app/service_hosts.hpp"

namespace gridlune::app {
namespace {

using Names = std::span<const std::string_view>;

// The default sets of the core facilities, as the main window's `core:default` resolves them.
constexpr std::array<std::string_view, 8> kAppDefault{"bundle_type",
                                                      "identifier",
                                                      "name",
                                                      "register_listener",
                                                      "remove_listener",
                                                      "shell_version",
                                                      "supports_multiple_windows",
                                                      "version"};
// The inspect window gets this same set, so a name added here reaches both windows.
constexpr std::array<std::string_view, 4> kEventDefault{"emit", "emit_to", "listen", "unlisten"};
constexpr std::array<std::string_view, 5> kImageDefault{"from_bytes", "from_path", "new", "rgba",
                                                        "size"};
// The size must follow the list: too many names fail to compile, but too few leave empty ones at
// the end, which grant would turn into keys such as "plugin:menu|".
constexpr std::array<std::string_view, 22> kMenuDefault{"append",
                                                        "create_default",
                                                        "get",
                                                        "insert",
                                                        "is_checked",
                                                        "is_enabled",
                                                        "items",
                                                        "new",
                                                        "popup",
                                                        "prepend",
                                                        "remove",
                                                        "remove_at",
                                                        "set_accelerator",
                                                        "set_as_app_menu",
                                                        "set_as_help_menu_for_nsapp",
                                                        "set_as_window_menu",
                                                        "set_as_windows_menu_for_nsapp",
                                                        "set_checked",
                                                        "set_enabled",
                                                        "set_icon",
                                                        "set_text",
                                                        "text"};
constexpr std::array<std::string_view, 8> kPathDefault{
    "basename", "dirname",   "extname", "is_absolute",
    "join",     "normalize", "resolve", "resolve_directory"};
constexpr std::array<std::string_view, 1> kResourcesDefault{"close"};
constexpr std::array<std::string_view, 12> kTrayDefault{"get_by_id",
                                                        "new",
                                                        "remove_by_id",
                                                        "set_icon",
                                                        "set_icon_as_template",
                                                        "set_icon_with_as_template",
                                                        "set_menu",
                                                        "set_show_menu_on_left_click",
                                                        "set_temp_dir_path",
                                                        "set_title",
                                                        "set_tooltip",
                                                        "set_visible"};
constexpr std::array<std::string_view, 4> kWebviewDefault{
    "get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"};
constexpr std::array<std::string_view, 28> kWindowDefault{
    "activity_name",      "available_monitors", "current_monitor", "cursor_position",
    "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
    "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
    "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
    "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
    "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
    "scale_factor",       "scene_identifier",   "theme",           "title"};
// The eight single window permissions of the main window.
constexpr std::array<std::string_view, 8> kWindowExtra{
    "close",     "minimize",  "unminimize",     "show",
    "set_focus", "set_theme", "start_dragging", "toggle_maximize"};
// Granted to the main window alone; the inspect window therefore can't open further windows.
constexpr std::array<std::string_view, 1> kWebviewExtra{"create_webview_window"};
constexpr std::array<std::string_view, 3> kDialogDefault{"message", "open", "save"};
constexpr std::array<std::string_view, 5> kHttpDefault{"fetch", "fetch_cancel", "fetch_cancel_body",
                                                       "fetch_read_body", "fetch_send"};
constexpr std::array<std::string_view, 2> kOpenerDefault{"open_url", "reveal_item_in_dir"};
constexpr std::array<std::string_view, 2> kProcessDefault{"exit", "restart"};
constexpr std::array<std::string_view, 4> kUpdaterDefault{"check", "download",
                                                          "download_and_install", "install"};

// Links the scoped fetch grant to its entry in command_scopes; both places must use the same
// number, since authorize skips an id it doesn't find.
constexpr std::uint64_t kHttpScope = 1;

// Builds the key in the form that calls use, such as "plugin:window|title", and appends a grant to
// it. Nothing is replaced, so one command can gather several grants, for different windows or with
// different scopes. Every grant made here is for local callers only.
void grant(PermissionTable& table, std::string_view facility, Names commands,
           std::string_view window, std::optional<std::uint64_t> scope = std::nullopt) {
  for (const std::string_view command : commands) {
    std::string name = "plugin:";
    name += facility;
    name += '|';
    name += command;
    table.allowed[name].push_back(Grant{{std::string(window)}, {}, true, scope});
  }
}

Scope http_scope(BuildKind kind) {
  Scope scope;
  if (kind == BuildKind::Test) {
    scope.allow.emplace_back("http://localhost:8080/*");
    scope.allow.emplace_back("http://localhost:8787/*");
  }
  for (const std::string_view base :
       {kWorkerServiceBase, kApiServiceBase, kHubServiceBase, kTrackAssetsServiceBase,
        kSimulatorMemberAssetsBase, kSimulatorImagesBase})
    scope.allow.push_back(std::string(base) + "/*");
  return scope;
}

} // namespace

PermissionTable build_permission_table(BuildKind kind) {
  PermissionTable table;
  // Main window: core:default, the eight window permissions, the web-view window creation,
  // dialog (open granted twice), http (fetch granted twice, once with the URL scope), opener,
  // process and updater defaults.
  grant(table, "path", kPathDefault, "main");
  grant(table, "event", kEventDefault, "main");
  grant(table, "window", kWindowDefault, "main");
  grant(table, "webview", kWebviewDefault, "main");
  grant(table, "app", kAppDefault, "main");
  grant(table, "image", kImageDefault, "main");
  grant(table, "resources", kResourcesDefault, "main");
  grant(table, "menu", kMenuDefault, "main");
  grant(table, "tray", kTrayDefault, "main");
  grant(table, "window", kWindowExtra, "main");
  grant(table, "webview", kWebviewExtra, "main");
  grant(table, "dialog", kDialogDefault, "main");
  grant(table, "dialog", std::array<std::string_view, 1>{"open"}, "main");
  grant(table, "http", kHttpDefault, "main");
  // The grant before this one carries no scope, so it lets fetch through but allows no address.
  // Only this one brings the URL list, and without it check_fetch_url would refuse every request.
  grant(table, "http", std::array<std::string_view, 1>{"fetch"}, "main", kHttpScope);
  grant(table, "opener", kOpenerDefault, "main");
  grant(table, "process", kProcessDefault, "main");
  grant(table, "updater", kUpdaterDefault, "main");
  // Inspect window: the event facility and its window theme.
  grant(table, "event", kEventDefault, "inspect");
  // A single command of the facility: calls such as title or close from inspect find grants for
  // main only and are refused.
  grant(table, "window", std::array<std::string_view, 1>{"set_theme"}, "inspect");

  table.command_scopes[kHttpScope] = http_scope(kind);
  // Belongs to the whole facility and isn't tied to a grant. The first list holds the allowed
  // patterns, the second the denied ones, of which there are none.
  table.facility_scopes["opener"] = Scope{{"mailto:*", "tel:*", "http://*", "https://*"}, {}};
  table.own_commands_tested = false;
  return table;
}

// Splits at the first bar: "plugin:event|listen" gives "event" and "listen", and "plugin:a|b|c"
// gives "a" and "b|c". Names without the prefix and those with an empty half, such as "plugin:|x"
// or "plugin:event|", give no result. The parts are views into full_name and must not outlive it.
std::optional<FacilityCommand> split_facility_command(std::string_view full_name) {
  constexpr std::string_view kPrefix = "plugin:";
  if (!full_name.starts_with(kPrefix))
    return std::nullopt;
  const std::string_view rest = full_name.substr(kPrefix.size());
  const auto bar = rest.find('|');
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size())
    return std::nullopt;
  return FacilityCommand{rest.substr(0, bar), rest.substr(bar + 1)};
}

// Refuses on the first denial that applies, then needs at least one applying grant. The same text
// is returned for a denied command, an unlisted one and one granted only to other windows, so the
// caller can't tell them apart.
std::expected<Authorization, std::string> authorize(const PermissionTable& table,
                                                    std::string_view window_label,
                                                    std::string_view full_name, bool local) {
  const auto applies = [&](const Grant& g) {
    // A local grant never covers a call from elsewhere, whatever its window patterns say. Denials
    // go through the same test.
    if (g.local && !local)
      return false;
    for (const auto& pattern : g.windows)
      if (wildcard_match(pattern, window_label))
        return true;
    // The bridge has one web view per window, labelled like the window.
    for (const auto& pattern : g.webviews)
      if (wildcard_match(pattern, window_label))
        return true;
    return false;
  };
  if (const auto denied = table.denied.find(full_name); denied != table.denied.end())
    for (const Grant& g : denied->second)
      if (applies(g))
        return std::unexpected(not_allowed_text(full_name));
  const auto allowed = table.allowed.find(full_name);
  if (allowed == table.allowed.end())
    return std::unexpected(not_allowed_text(full_name));
  Authorization auth;
  bool any = false;
  // The loop runs through all grants instead of stopping at the first, because each may add a
  // scope. For "plugin:http|fetch" from main the plain grant sets any and the second adds the URL
  // list.
  for (const Grant& g : allowed->second) {
    if (!applies(g))
      continue;
    any = true;
    if (g.scope)
      if (const auto s = table.command_scopes.find(*g.scope); s != table.command_scopes.end())
        auth.command_scopes.push_back(s->second);
  }
  if (!any)
    return std::unexpected(not_allowed_text(full_name));
  // Only names in facility form can have a facility scope; for "plugin:opener|open_url" it is the
  // entry "opener".
  if (const auto fc = split_facility_command(full_name))
    if (const auto s = table.facility_scopes.find(fc->facility); s != table.facility_scopes.end())
      auth.facility_scope = s->second;
  return auth;
}

// A denial in any scope wins, even if an earlier scope has allowed the address, which is why the
// loop goes on after a match. With no command scopes nothing is allowed. The result is the parsed
// URL, so callers can send exactly what was checked.
std::expected<HttpUrl, std::string> check_fetch_url(const Authorization& auth,
                                                    std::string_view url_text) {
  const auto url = parse_http_url(url_text);
  if (!url)
    return std::unexpected(url_not_allowed_text(url_text));
  const auto any_match = [&](const std::vector<std::string>& patterns) {
    for (const auto& text : patterns)
      if (const auto p = UrlPattern::parse(text); p && p->matches(*url))
        return true;
    return false;
  };
  bool allowed = false;
  for (const Scope& s : auth.command_scopes) {
    if (any_match(s.deny))
      return std::unexpected(url_not_allowed_text(url_text));
    allowed = allowed || any_match(s.allow);
  }
  if (!allowed)
    return std::unexpected(url_not_allowed_text(url_text));
  return *url;
}

// Works on the raw text with wildcards and doesn't parse the URL. Without an "opener" entry in the
// table every address is refused.
std::expected<void, std::string> check_opener_url(const PermissionTable& table,
                                                  std::string_view url) {
  const auto scope = table.facility_scopes.find("opener");
  if (scope != table.facility_scopes.end()) {
    bool denied = false;
    // All denied patterns are gone through first, so a denial beats an allowed pattern that also
    // fits.
    for (const auto& p : scope->second.deny)
      denied = denied || wildcard_match(p, url);
    if (!denied)
      for (const auto& p : scope->second.allow)
        if (wildcard_match(p, url))
          return {};
  }
  return std::unexpected("Not allowed to open url " + std::string(url));
}

std::string not_allowed_text(std::string_view full_name) {
  return "Command " + std::string(full_name) + " not allowed by ACL";
}
std::string command_not_found_text(std::string_view full_name) {
  return "Command " + std::string(full_name) + " not found";
}
std::string plugin_not_found_text(std::string_view facility) {
  return "plugin " + std::string(facility) + " not found";
}
// Also used by fetch_within_scope for a redirect address that can't be resolved, so the page sees
// one wording for all refused fetch URLs.
std::string url_not_allowed_text(std::string_view url) {
  return "url not allowed on the configured scope: " + std::string(url);
}

} // namespace gridlune::app
