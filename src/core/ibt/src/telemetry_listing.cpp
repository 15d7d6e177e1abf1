/*
 * Turns a folder text, which may start with the home shorthand, into the paths of its .ibt files,
 * newest first. Listing expands the folder, checks that it can be looked at, filters the names and
 * only then reads creation times for the sort. The default telemetry folder is built separately,
 * from the user's documents folder.
 */
#include "gridlune/core/ibt/telemetry_listing.hpp"

#include <algorithm>

#include "gridlune/core/ibt/path_text.hpp"
#include "gridlune/support/propagate.hpp"

namespace gridlune::core::ibt {

// Equal creation times fall back to path order, so the result does not depend on the order in
// which the system listed the folder.
void sort_newest_first(std::vector<DatedPath>& files) {
  std::stable_sort(files.begin(), files.end(), [](const DatedPath& a, const DatedPath& b) {
    if (a.created_ns != b.created_ns)
      return a.created_ns > b.created_ns;
    return compare_path_components(a.path, b.path) < 0;
  });
}

// With the profile "/home/a", "~/x" becomes "/home/a" joined with "x". Other forms such as "~bob"
// come back unchanged, and so does all text when there is no profile.
std::string expand_home(std::string_view text, const std::optional<std::string>& profile) {
  if (text == "~")
    return profile ? *profile : std::string(text);
  if (text.size() >= 2 && text.starts_with("~/") && profile) {
    return join_path_text(*profile, text.substr(2));
  }
  return std::string(text);
}

std::string expand_home(std::string_view text, const platform::KnownFolders& folders) {
  // Only the two forms that expand need the profile folder.
  if (text != "~" && !text.starts_with("~/"))
    return std::string(text);
  std::optional<std::string> profile;
  if (auto p = folders.profile())
    profile = path_to_text(*p);
  return expand_home(text, profile);
}

std::expected<std::vector<std::string>, std::string>
list_ibt_files(std::string_view folder, const platform::KnownFolders& folders,
               const platform::FileMetadataSource& files) {
  const std::string expanded = expand_home(folder, folders);
  const auto dir = path_from_text(expanded);
  if (!files.metadata(dir))
    return std::unexpected("目录不存在: " + expanded);

  GL_TRY_RETURN(names, platform::list_directory(dir));
  std::vector<DatedPath> listed;
  for (const auto& name : *names) {
    const std::string text = path_to_text(name);
    if (!has_ibt_extension(text))
      continue;
    std::string path = join_path_text(expanded, text);
    if (!platform::path_is_text(name))
      path += " (" + std::string(kUnreadableNameText) + ")";
    listed.push_back({std::move(path), 0});
  }
  // The times serve only the ordering, so a single file needs no lookup. A file whose metadata
  // cannot be read keeps 0 and sorts after those with a positive time.
  if (listed.size() >= 2) {
    for (auto& f : listed) {
      if (auto m = files.metadata(path_from_text(f.path)))
        f.created_ns = m->created_ns;
    }
    sort_newest_first(listed);
  }
  std::vector<std::string> out;
  out.reserve(listed.size());
  for (auto& f : listed)
    out.push_back(std::move(f.path));
  return out;
}

std::expected<std::string, std::string>
get_default_telemetry_dir(const platform::KnownFolders& folders) {
  const auto documents = folders.documents();
  if (!documents)
    return std::unexpected(std::string("无法定位文档目录"));
  return join_path_text(join_path_text(path_to_text(*documents), "iRacing"), "telemetry");
}

} // namespace gridlune::core::ibt
