#pragma once
// The persistent metadata index of local IBT files: one metadata file per IBT file holding its
// TelemetryFileInfo, and ibt-meta-index.jsonl with one MetaIndexEntry line per cached file, so
// that a file seen once costs the read of one small JSON file instead of a parse and lap scan.
//
// Every load–change–save sequence on the index runs under one process-wide lock, and every
// file is written to a uniquely named temporary file and renamed over the old one, so
// overlapping calls neither tear the index nor drop each other's entries.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gridlune/platform/event_sink.hpp"
#include "gridlune/platform/file_metadata.hpp"
#include "gridlune/platform/known_folders.hpp"
#include "gridlune/records/telemetry.hpp"

namespace gridlune::core::ibt {

// The cache format number this version writes; entries with any other number are ignored.
inline constexpr std::uint32_t kMetaSchema = 2;
inline constexpr std::string_view kMetaIndexFileName = "ibt-meta-index.jsonl";

// One line of the index: an IBT file's path text as the operation used it (the key), its size
// and last-modification time (whole seconds since 1970, UTC) when its metadata file was written,
// the metadata file's name inside the metadata folder, and the cache format number.
struct MetaIndexEntry {
  std::string path;
  std::uint64_t size = 0;
  std::int64_t mtime_secs = 0;
  std::string meta_file;
  std::uint32_t schema = 0;

  friend bool operator==(const MetaIndexEntry&, const MetaIndexEntry&) = default;
};

// Keyed by path text, compared as exact bytes (which is also the file's line order).
using MetaIndex = std::map<std::string, MetaIndexEntry, std::less<>>;

// 64-bit FNV-1a of the bytes.
std::uint64_t fnv1a64(std::string_view bytes) noexcept;

// The metadata file name of a path text: its FNV-1a hash as 16 lowercase hex digits + ".json".
std::string meta_file_name(std::string_view path_text);

// One index line without its line feed: the compact JSON object of the entry.
std::string format_meta_index_line(const MetaIndexEntry& entry);

// One index line read by the index's rules (object or 4/5-element array form, surrounding JSON
// white space allowed); nothing for a bad line.
std::optional<MetaIndexEntry> parse_meta_index_line(std::string_view line);

// The whole index file text: the lines in path order, each ending in a line feed.
std::string format_meta_index(const MetaIndex& index);

// The index from a file text: empty when the text is not valid UTF-8; bad lines are skipped and
// of several good lines with one path the last wins.
MetaIndex parse_meta_index(std::string_view text);

// The metadata folder: "ibt-meta" in the application root (gridlune in the Documents folder);
// without a Documents folder "ibt-meta" directly in the roaming application-data folder; without
// either an empty path: there is then no store (never a folder relative to the working directory).
std::filesystem::path
meta_dir(const platform::KnownFolders& folders = platform::system_known_folders());

// The index stored in `folder`; empty when missing, unreadable or not UTF-8. Never fails.
MetaIndex load_meta_index(const std::filesystem::path& folder);

// Replaces the index file in `folder` whole (temporary file, then rename). The old file stays
// when this fails; the error is the system's text.
std::expected<void, std::string> save_meta_index(const std::filesystem::path& folder,
                                                 const MetaIndex& index);

// The index file's text in `folder`; nothing when it is missing, unreadable or too large.
std::optional<std::string> read_meta_index_text(const std::filesystem::path& folder);

// As save_meta_index, except that the file is left as it is when `stored` (its text as read
// before, see read_meta_index_text) is already exactly this index: a scan that changed nothing
// neither rewrites nor flushes the file.
std::expected<void, std::string>
save_meta_index_if_changed(const std::filesystem::path& folder, const MetaIndex& index,
                           const std::optional<std::string>& stored);

// True when `metadata` (of the IBT file now) is what `entry` was written for: the same size and
// the same modification second. A file modified before 1970 matches no entry.
bool entry_is_current(const MetaIndexEntry& entry, const platform::FileMetadata& metadata);

// Writes the record's metadata file and, when the IBT file's metadata can be read (and its
// modification time is not before 1970), sets its entry in `index`. The index file itself is not
// written. When `expected` is given (taken before the record was built), the entry is set
// only when the file still has that size and modification second: a file that changed while it
// was being read is built again next time.
std::expected<void, std::string>
write_file_meta(const std::filesystem::path& folder, MetaIndex& index, std::string_view path_text,
                const records::TelemetryFileInfo& info,
                const platform::FileMetadataSource& files = platform::system_file_metadata(),
                std::optional<platform::FileMetadata> expected = std::nullopt);

// The second half of write_file_meta, for a caller that wrote the metadata file `name` itself:
// sets the entry of `path_text` under the same conditions.
void index_meta_file(MetaIndex& index, std::string_view path_text, std::string name,
                     const platform::FileMetadataSource& files,
                     std::optional<platform::FileMetadata> expected);

// The record stored in the metadata file `name`; nothing when it is missing or not a valid
// TelemetryFileInfo.
std::optional<records::TelemetryFileInfo> read_meta_file(const std::filesystem::path& folder,
                                                         std::string_view name);

} // namespace gridlune::core::ibt
