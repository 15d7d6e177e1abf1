#pragma once
// What a native window of ours lets its web view do: the pages it may show, the links it hands
// to the system, the script that gives our page its window token, and where the edges of a
// frameless window resize it.

#include <cstdint>
#include <string>
#include <string_view>

#include "gridlune/app/permissions.hpp"

namespace gridlune::app {

// True when `uri` is a page of `origin` (http://127.0.0.1:PORT): the only pages our windows show.
// Userinfo, another scheme, host or port, and anything unparsable are refused.
bool is_own_page(std::string_view uri, std::string_view origin);

// A link the user clicked that would leave our pages or open a window: true when it goes to the
// system's handler (the opener's schemes: http, https, mailto, tel, within its patterns) instead
// of being dropped. Texts with control characters or blanks are refused.
bool opens_externally(const PermissionTable& table, std::string_view uri);

// The script run at document start in the top frame: it hands the page its token
// (window.__GRIDLUNE_WINDOW__.token), frozen so the page's own scripts cannot swap it, and only
// when the document is of `origin` (the web view's own patterns cannot name a port). `token`
// is the bridge's 64 hex digits; anything else yields a script that hands over nothing.
std::string window_token_script(std::string_view token, std::string_view origin);

// The web view's pattern of the pages a user script may run in: our host, any port (the
// script itself checks the port).
std::string user_script_pattern(std::string_view origin);

// The eight resize handles of a frameless window, or none.
enum class ResizeEdge : std::uint8_t {
  None,
  North,
  South,
  East,
  West,
  NorthWest,
  NorthEast,
  SouthWest,
  SouthEast
};

// The handle under the point (x, y) of a window of `width` by `height`: within `border` of an
// edge, and a corner within `corner` of both edges meeting there.
ResizeEdge resize_edge_at(double x, double y, double width, double height, double border,
                          double corner);

} // namespace gridlune::app
