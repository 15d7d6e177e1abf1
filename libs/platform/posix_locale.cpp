/*
 * Builds a list of language tags from the POSIX locale environment: the colon-separated entries of
 * LANGUAGE come first, in their order, then the first non-empty one of LC_ALL, LC_MESSAGES and
 * LANG. A name becomes a tag by cutting and replacing characters, and joins the list only if it is
 * not there yet.
 */
#include <algorithm>
#include <string_view>

#include "gridlune/platform/system_info.hpp"

namespace gridlune::platform {

namespace {

// "zh_CN.UTF-8@pinyin" -> "zh-CN"; nothing for the C locale or a name with no language.
std::optional<std::string> tag_of_locale(std::string_view name) {
  if (const auto cut = name.find_first_of(".@"); cut != std::string_view::npos)
    name = name.substr(0, cut);
  if (name.empty() || name == "C" || name == "POSIX")
    return std::nullopt;
  std::string tag(name);
  std::replace(tag.begin(), tag.end(), '_', '-');
  return tag;
}

void add_unique(std::vector<std::string>& out, std::optional<std::string> tag) {
  if (tag && std::find(out.begin(), out.end(), *tag) == out.end())
    out.push_back(std::move(*tag));
}

} // namespace

std::vector<std::string> ui_languages_from_posix_env(const EnvironmentLookup& env) {
  std::vector<std::string> out;
  if (const auto list = env("LANGUAGE")) {
    std::string_view rest = *list;
    while (!rest.empty()) {
      const auto colon = rest.find(':');
      // For the last entry colon is npos, and substr then takes all that is left. An empty entry,
      // as in "de::fr", gives no tag.
      add_unique(out, tag_of_locale(rest.substr(0, colon)));
      if (colon == std::string_view::npos)
        break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const auto value = env(name);
    if (value && !value->empty()) {
      add_unique(out, tag_of_locale(*value));
      // The first non-empty variable decides even when it yields no tag: LC_ALL=C hides
      // LANG=de_DE.
      break;
    }
  }
  return out;
}

} // namespace gridlune::platform
