#pragma once
// Where the IBT files are: the listing of one telemetry folder, newest first, and the
// simulator's own telemetry folder. Neither opens an IBT file.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gridlune/platform/file_metadata.hpp"
#include "gridlune/platform/known_folders.hpp"

namespace gridlune::core::ibt {

// A path text with the creation time that orders it (nanoseconds since 1970-01-01 UTC; 0 when
// the file's metadata could not be read).
struct DatedPath {
  std::string path;
  std::int64_t created_ns = 0;
};

// Newest first by creation time; equal times by path, component by component, each component
// by its bytes. Both the folder listing and the metadata scan order their files this way.
void sort_newest_first(std::vector<DatedPath>& files);

// The shell-like "~" shorthand against the given profile folder: "~" alone is the profile
// folder, "~/" followed by more is the profile folder joined with the rest (its separators kept
// as written). Without a profile folder, and for every other text ("~\x", "~name", ""), the
// text comes back unchanged.
std::string expand_home(std::string_view text, const std::optional<std::string>& profile);

// expand_home against the profile folder of `folders`.
std::string expand_home(std::string_view text,
                        const platform::KnownFolders& folders = platform::system_known_folders());

// What the listing and the metadata scan say of a file whose name is not valid UTF-8 (possible
// on Linux): no text names it, so it cannot be opened through one.
inline constexpr std::string_view kUnreadableNameText = "文件名不是有效的 UTF-8, 无法读取";

// The paths of the entries directly inside `folder` (after expand_home) whose extension is
// exactly "ibt", newest first. An entry whose name is not valid UTF-8 is listed with its invalid
// bytes as U+FFFD and marked: " (" kUnreadableNameText ")" follows its path. The entries' kinds are
// not tested: a subfolder named x.ibt is listed. Fails with "目录不存在: {}" (the expanded text)
// when nothing exists there, and with the system's text when the folder cannot be listed (a file,
// no permission) or an entry fails while listing; a failure returns no partial list.
std::expected<std::vector<std::string>, std::string>
list_ibt_files(std::string_view folder,
               const platform::KnownFolders& folders = platform::system_known_folders(),
               const platform::FileMetadataSource& files = platform::system_file_metadata());

// "iRacing" and then "telemetry" joined onto the Documents folder (nothing is created or
// tested), or "无法定位文档目录" when there is no Documents folder.
std::expected<std::string, std::string>
get_default_telemetry_dir(const platform::KnownFolders& folders = platform::system_known_folders());

} // namespace gridlune::core::ibt
