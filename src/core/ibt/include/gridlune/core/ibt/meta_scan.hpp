#pragma once
// The records of local IBT files through the metadata index: one file's record, and the scan of a
// folder with its progress events. Both serve a stored record while it is current and build,
// store and return the others.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "gridlune/core/ibt/meta_index.hpp"
#include "gridlune/platform/event_sink.hpp"
#include "gridlune/platform/file_metadata.hpp"
#include "gridlune/records/telemetry.hpp"

namespace gridlune::core::ibt {

class IbtViewCache;

inline constexpr std::string_view kMetaScanEvent = "ibt-meta://scan";
// The log target of the scan's warnings.
inline constexpr std::string_view kMetaLogTarget = "gridlune_pc_lib::core::ibt::meta";

// Builds the record of one IBT file (normally build_file_info through the parsed-file cache).
using FileInfoBuilder =
    std::function<std::expected<records::TelemetryFileInfo, std::string>(const std::string& path)>;

// Receives each warning line of a scan. The shell routes it to its log under kMetaLogTarget; the
// default writes it to standard error.
using MetaWarn = std::function<void(std::string_view message)>;

// What the two operations work with: the metadata folder, the builder of records, where file
// metadata comes from, and where warnings go. An empty folder means no store: every record is
// built and nothing is read or written.
struct MetaStore {
  std::filesystem::path folder;
  FileInfoBuilder build;
  // The folder scan's builder (build when empty): a scan needs each file's record only, not a
  // parse kept for later views.
  FileInfoBuilder summarize;
  const platform::FileMetadataSource* files = &platform::system_file_metadata();
  MetaWarn warn;
};

// The store of the program: meta_dir(), build_file_info and build_file_summary through `cache`.
MetaStore default_meta_store(IbtViewCache& cache);

// The record of one IBT file: the stored one when its entry has the current schema and the file's
// size and modification second still match it, else built, stored and returned. Failures of the
// metadata folder and index are not reported; a build failure is returned unchanged.
std::expected<records::TelemetryFileInfo, std::string> cached_file_info(std::string_view path_text,
                                                                        const MetaStore& store);
std::expected<records::TelemetryFileInfo, std::string> cached_file_info(std::string_view path_text,
                                                                        IbtViewCache& cache);

// The records of the IBT files directly in `directory` (files whose extension is exactly "ibt"),
// newest first, each stored one used when it is still current (as in cached_file_info) and the
// others built and stored; files that fail to build are logged and left out. Emits kMetaScanEvent
// with a MetaScanProgress payload before the first file, after every file and once more at the end
// (finished true). Fails with "目录不存在: {}" when `directory` is not a folder, or with the
// system's text when it cannot be listed (then no event is sent and nothing is written). The index
// keeps only the entries of the listed files. Events are emitted while the index lock is held, so
// a sink must not call back into these operations.
std::expected<std::vector<records::TelemetryFileInfo>, std::string>
run_ibt_meta_scan(std::string_view directory, const MetaStore& store, platform::EventSink& events);
std::expected<std::vector<records::TelemetryFileInfo>, std::string>
run_ibt_meta_scan(std::string_view directory, IbtViewCache& cache, platform::EventSink& events);

} // namespace gridlune::core::ibt
