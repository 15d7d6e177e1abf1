/*
 * Decides which pages count as the program's own, which links may be opened outside it, what
 * script hands a window its token, and which resize edge lies under a point. The functions work
 * from their arguments alone and keep no state; those that take an origin rest on parse_http_url.
 */
#include "gridlune/app/web_policy.hpp"

#include <algorithm>

#include "gridlune/app/url.hpp"

namespace gridlune::app {
namespace {

bool has_blank_or_control(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7f;
  });
}

bool is_hex_token(std::string_view token) {
  return token.size() == 64 && std::all_of(token.begin(), token.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

} // namespace

bool is_own_page(std::string_view uri, std::string_view origin) {
  if (has_blank_or_control(uri))
    return false;
  const auto url = parse_http_url(uri);
  // Userinfo is tested apart because origin() leaves it out. The comparison is exact, so the
  // caller's origin must be spelled as origin() writes it: lower case, no default port, no closing
  // slash.
  return url && url->userinfo.empty() && url->origin() == origin;
}

bool opens_externally(const PermissionTable& table, std::string_view uri) {
  if (uri.empty() || has_blank_or_control(uri))
    return false;
  return check_opener_url(table, uri).has_value();
}

std::string window_token_script(std::string_view token, std::string_view origin) {
  const auto own = parse_http_url(origin);
  // Both texts go into quoted script strings, so only a token of 64 lower-case hex digits and an
  // origin identical to its parsed form get in; neither can then hold a quote.
  if (!is_hex_token(token) || !own || own->origin() != origin)
    return ";";
  return "if (window.top === window && window.location.origin === '" + std::string(origin) +
         "') Object.defineProperty(window, '__GRIDLUNE_WINDOW__', {value: Object.freeze({token: "
         "'" +
         std::string(token) + "'}), writable: false, configurable: false, enumerable: false});";
}

std::string user_script_pattern(std::string_view origin) {
  const auto own = parse_http_url(origin);
  if (!own)
    return "http://invalid.invalid/*";
  return own->scheme + "://" + own->host + "/*";
}

ResizeEdge resize_edge_at(double x, double y, double width, double height, double border,
                          double corner) {
  if (x < 0 || y < 0 || x >= width || y >= height)
    return ResizeEdge::None;
  const bool north = y < border, south = y >= height - border;
  const bool west = x < border, east = x >= width - border;
  const bool near_west = x < corner, near_east = x >= width - corner;
  const bool near_north = y < corner, near_south = y >= height - corner;
  // Corners are tested first and reach further along the border than it is thick. In an 800 by 600
  // window with border 5 and corner 20, the point (10, 2) is NorthWest, (100, 2) is North and (10,
  // 10) is None.
  if ((north && near_west) || (west && near_north))
    return ResizeEdge::NorthWest;
  if ((north && near_east) || (east && near_north))
    return ResizeEdge::NorthEast;
  if ((south && near_west) || (west && near_south))
    return ResizeEdge::SouthWest;
  if ((south && near_east) || (east && near_south))
    return ResizeEdge::SouthEast;
  if (north)
    return ResizeEdge::North;
  if (south)
    return ResizeEdge::South;
  if (west)
    return ResizeEdge::West;
  if (east)
    return ResizeEdge::East;
  return ResizeEdge::None;
}

} // namespace gridlune::app
