/*
 * Turns the argument list into a CommandLine in one left-to-right pass, stopping at the first
 * mistake and returning its text. Numbers go through one strict parser, and each --set value is
 * split by parse_override. Nothing is opened here: file names are only stored. Repeating --set
 * adds another override, while repeating any other option that takes a value keeps the last one.
 */
#include "irsdk_sim/command_line.hpp"
#include "gridlune/support/propagate.hpp"

#include <cmath>
#include <cstdlib>

namespace gridlune::irsdk_sim {

namespace {

std::optional<double> parse_number(const std::string& s) {
  if (s.empty())
    return std::nullopt;
  // strtod stops at the first character it cannot use, so the end pointer must reach the end of
  // the text: "60x" is refused. It also accepts "nan" and "inf", which the finite test turns away.
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size() || !std::isfinite(v))
    return std::nullopt;
  return v;
}

} // namespace

std::expected<Override, std::string> parse_override(const std::string& text) {
  const auto eq = text.find('=');
  if (eq == std::string::npos || eq == 0)
    return std::unexpected("--set needs VAR=VALUE@SECONDS: " + text);
  Override o;
  o.var = text.substr(0, eq);
  std::string rest = text.substr(eq + 1);
  if (const auto at = rest.find('@'); at != std::string::npos) {
    const auto seconds = parse_number(rest.substr(at + 1));
    if (!seconds || *seconds < 0)
      return std::unexpected("--set: bad time in " + text);
    o.at_seconds = *seconds;
    rest.resize(at);
  }
  const auto value = parse_number(rest);
  if (!value)
    return std::unexpected("--set: bad value in " + text);
  o.value = *value;
  return o;
}

std::expected<CommandLine, std::string> parse_command_line(const std::vector<std::string>& args) {
  CommandLine cl;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Taking a value advances i, so the loop's own step then moves past it. A value is taken as it
    // stands, even if it begins with "--".
    const auto value = [&]() -> std::expected<std::string, std::string> {
      if (i + 1 >= args.size())
        return std::unexpected(a + " needs a value");
      return args[++i];
    };
    if (a == "--loop") {
      cl.loop = true;
    } else if (a == "--stop-on-eof") {
      cl.stop_on_eof = true;
    } else if (a == "--ibt" || a == "--rate" || a == "--set" || a == "--session-info" ||
               a == "--session-info-at" || a == "--object-suffix") {
      GL_TRY_RETURN(v, value());
      if (a == "--ibt") {
        cl.ibt = *v;
      } else if (a == "--rate") {
        const auto r = parse_number(*v);
        if (!r || *r < 0)
          return std::unexpected("--rate needs a number of frames per second: " + *v);
        cl.rate = *r;
      } else if (a == "--set") {
        GL_TRY_RETURN(o, parse_override(*v));
        cl.overrides.push_back(std::move(*o));
      } else if (a == "--session-info") {
        cl.session_info_file = *v;
      } else if (a == "--session-info-at") {
        const auto s = parse_number(*v);
        if (!s || *s < 0)
          return std::unexpected("--session-info-at needs seconds: " + *v);
        cl.session_info_at = *s;
      } else {
        cl.object_suffix = *v;
      }
    } else {
      return std::unexpected("unknown argument: " + a);
    }
  }
  // Checked after the loop, so --ibt may come anywhere; an empty file name is refused as well.
  if (cl.ibt.empty())
    return std::unexpected("--ibt FILE is required");
  return cl;
}

} // namespace gridlune::irsdk_sim
