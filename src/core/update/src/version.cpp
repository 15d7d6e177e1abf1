/*
 * Orders two version texts and normalises date-times for the updater. compare_versions parses both
 * texts into a Version, whose identifiers stay views into the caller's text, then compares major,
 * minor, patch and last the pre-release identifiers; a text that does not parse gives nullopt
 * instead of an order. rfc3339_date stands apart: it checks a date-time by fixed positions and
 * writes it back with an upper-case T and Z.
 */
#include <charconv>
#include <vector>

#include "gridlune/core/update/updater.hpp"

namespace gridlune::core::update {

namespace {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  // Views into the text given to parse, so a Version must not outlive that text.
  std::vector<std::string_view> pre; // empty: a release
};

bool number(std::string_view s, std::uint64_t& out) {
  // A lone "0" passes, "01" does not.
  if (s.empty() || (s.size() > 1 && s[0] == '0'))
    return false;
  // For an unsigned target from_chars takes no sign, and it reports overflow through ec; the end
  // check refuses a tail, as in "3x".
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

std::optional<Version> parse(std::string_view text) {
  if (!text.empty() && (text[0] == 'v' || text[0] == 'V'))
    text.remove_prefix(1);
  // The build part is cut before the search for '-', so "1.2.3+a-b" is left as "1.2.3" and not
  // read as a pre-release.
  if (const auto plus = text.find('+'); plus != std::string_view::npos)
    text = text.substr(0, plus);
  Version v;
  std::string_view core = text;
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    core = text.substr(0, dash);
    std::string_view pre = text.substr(dash + 1);
    for (;;) {
      const auto dot = pre.find('.');
      const std::string_view id = pre.substr(0, dot);
      if (id.empty() || id.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopq"
                                             "rstuvwxyz-") != std::string_view::npos)
        return std::nullopt;
      v.pre.push_back(id);
      if (dot == std::string_view::npos)
        break;
      pre.remove_prefix(dot + 1);
    }
  }
  std::uint64_t* parts[3] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    const auto dot = core.find('.');
    if ((i < 2) == (dot == std::string_view::npos))
      return std::nullopt;
    if (!number(core.substr(0, dot), *parts[i]))
      return std::nullopt;
    core = dot == std::string_view::npos ? std::string_view() : core.substr(dot + 1);
  }
  return v;
}

int order(std::uint64_t a, std::uint64_t b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

} // namespace

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  const auto x = parse(a), y = parse(b);
  if (!x || !y)
    return std::nullopt;
  if (int c = order(x->major, y->major))
    return c;
  if (int c = order(x->minor, y->minor))
    return c;
  if (int c = order(x->patch, y->patch))
    return c;
  // A release ranks above its pre-releases: 1.0.0 against 1.0.0-rc gives 1. The sizes are equal
  // here only when both lists are empty.
  if (x->pre.empty() || y->pre.empty())
    return order(y->pre.size(), x->pre.size()) == 0 ? 0 : (x->pre.empty() ? 1 : -1);
  for (std::size_t i = 0; i < x->pre.size() && i < y->pre.size(); ++i) {
    const std::string_view p = x->pre[i], q = y->pre[i];
    const bool pn = all_digits(p), qn = all_digits(q);
    int c = 0;
    if (pn && qn) {
      // Comparing lengths first needs no conversion, so a long number cannot overflow: "10" beats
      // "9" although '1' sorts before '9'.
      c = p.size() != q.size() ? order(p.size(), q.size()) : p.compare(q);
    } else if (pn != qn) {
      c = pn ? -1 : 1; // numeric identifiers rank below alphanumeric ones
    } else {
      c = p.compare(q);
    }
    if (c != 0)
      return c < 0 ? -1 : 1;
  }
  // All shared identifiers are equal, so the longer list wins: alpha.1 is above alpha.
  return order(x->pre.size(), y->pre.size());
}

std::optional<std::string> rfc3339_date(std::string_view t) {
  // YYYY-MM-DD(T|t| )hh:mm:ss[.fraction](Z|z|+hh:mm|-hh:mm)
  const auto digits = [&](std::size_t at, std::size_t n) {
    if (at + n > t.size())
      return false;
    for (std::size_t i = at; i < at + n; ++i)
      if (t[i] < '0' || t[i] > '9')
        return false;
    return true;
  };
  // Checks nothing itself; digits must have passed for the same span.
  const auto value = [&](std::size_t at, std::size_t n) {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i)
      v = v * 10 + (t[i] - '0');
    return v;
  };
  // The size test comes before the direct indexing; 20 is the shortest form, 19 characters and a
  // Z.
  if (!digits(0, 4) || t.size() < 20 || t[4] != '-' || !digits(5, 2) || t[7] != '-' ||
      !digits(8, 2) || (t[10] != 'T' && t[10] != 't' && t[10] != ' ') || !digits(11, 2) ||
      t[13] != ':' || !digits(14, 2) || t[16] != ':' || !digits(17, 2))
    return std::nullopt;
  const int month = value(5, 2), day = value(8, 2), hour = value(11, 2), minute = value(14, 2),
            second = value(17, 2);
  // Second 60 is let through for leap seconds.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
    return std::nullopt;
  std::size_t at = 19;
  if (at < t.size() && t[at] == '.') {
    ++at;
    const std::size_t start = at;
    while (at < t.size() && t[at] >= '0' && t[at] <= '9')
      ++at;
    if (at == start)
      return std::nullopt;
  }
  std::string out(t.substr(0, at));
  out[10] = 'T';
  const std::string_view zone = t.substr(at);
  if (zone == "Z" || zone == "z")
    return out + "Z";
  // Offsets are kept as written, not converted to UTC.
  if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && digits(at + 1, 2) &&
      zone[3] == ':' && digits(at + 4, 2) && value(at + 1, 2) <= 23 && value(at + 4, 2) <= 59)
    return out + std::string(zone);
  return std::nullopt;
}

} // namespace gridlune::core::update
