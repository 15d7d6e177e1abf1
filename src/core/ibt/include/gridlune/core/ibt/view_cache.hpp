#pragma once
// The parsed-file cache and the lap summaries of IBT files: the shared cache of parsed files, and
// the three producers of a TelemetryFileInfo (a file on disk, bytes from the interface, one lap
// of a local file) with their file and lap fields.

#include <cstdint>
#include <deque>
#include <expected>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "format_ibt/ibt_file.hpp"
#include "gridlune/platform/file_metadata.hpp"
#include "gridlune/records/lap_split.hpp"
#include "gridlune/records/telemetry.hpp"

namespace gridlune::core::ibt {

using IbtFilePtr = std::shared_ptr<const format_ibt::IbtFile>;

// The process-wide cache of parsed IBT files, keyed by exact text (no case folding, no path
// normalisation). Files are shared read-only; a caller keeps the file it took alive.
//
// Bounded: entries are kept in least-recently-used order within `budget_bytes` (an estimate of
// each parse's memory, mostly its frame data). Path entries can always be parsed again and are
// re-parsed when the file's size or modification time changed. Entries stored from bytes (an
// interface key or a local-split key) cannot be re-created: when one is dropped to stay within
// the budget, its key is remembered so that a later lookup fails with a clear text instead of
// being read as a path. The entry being stored is never the one dropped, so a single file larger
// than the budget is kept (alone).
//
// One mutex guards the map; it is held for a lookup, an insert or a replacement only, never while
// a file is read or parsed.
class IbtViewCache {
public:
  static constexpr std::uint64_t kDefaultBudget = std::uint64_t{256} << 20;

  explicit IbtViewCache(std::uint64_t budget_bytes = kDefaultBudget);
  IbtViewCache(const IbtViewCache&) = delete;
  IbtViewCache& operator=(const IbtViewCache&) = delete;

  struct Hit {
    IbtFilePtr file;                    // null on a miss
    bool from_path = false;             // the entry was parsed from the file named by the key
    std::optional<platform::FileMetadata> version; // of a path entry's file when parsed
    bool dropped = false;               // a miss for a bytes key that was dropped from the cache
  };
  // Looks `key` up and marks it most recently used.
  Hit find(std::string_view key);

  // Stores the parse of the file named by `key`, unless another parse is there already that is
  // not `replacing` (the first stored parse wins; a stale entry is replaced). Returns the entry.
  IbtFilePtr store_path(const std::string& key, IbtFilePtr file,
                        std::optional<platform::FileMetadata> version,
                        const IbtFilePtr& replacing);
  // Stores a parse of bytes under `key`, replacing whatever is there.
  void store_bytes(const std::string& key, IbtFilePtr file);

  std::uint64_t budget() const noexcept { return budget_; }
  std::uint64_t used() const;
  std::size_t size() const;

private:
  struct Entry {
    IbtFilePtr file;
    std::uint64_t cost = 0;
    bool from_path = false;
    std::optional<platform::FileMetadata> version;
    std::list<std::string>::iterator lru;
  };
  void insert_locked(const std::string& key, Entry entry);
  void evict_locked(const std::string& keep);
  void forget_dropped_locked(const std::string& key);

  const std::uint64_t budget_;
  mutable std::mutex mu_;
  std::list<std::string> lru_; // front: most recently used
  std::unordered_map<std::string, Entry> map_;
  std::uint64_t used_ = 0;
  // Bytes keys dropped for the budget, oldest first; bounded so it can't grow without end.
  std::unordered_set<std::string> dropped_;
  std::deque<std::string> dropped_order_;
};

// Estimated memory of a parsed file, as the cache counts it.
std::uint64_t parsed_file_cost(const format_ibt::IbtFile& file);

// The parsed file under `key`: a cached entry (a path entry parsed again when its file changed),
// or the parse of the file named by `key`, stored for later calls.
std::expected<IbtFilePtr, std::string> get_or_parse_ibt(IbtViewCache& cache, std::string_view key);

// The parsed file under `path` when the cache holds a current one, else a parse of the file that
// the cache does not keep: for callers that need a file once and would only crowd the cache.
std::expected<IbtFilePtr, std::string> find_or_parse_ibt(IbtViewCache& cache,
                                                         std::string_view path);

// A file on disk with its laps from the lap scan; the parse stays in the cache for the charts.
std::expected<records::TelemetryFileInfo, std::string> build_file_info(IbtViewCache& cache,
                                                                       std::string_view path);
// The same record, its parse released once the record is built (a folder scan needs only the
// summaries, and keeping every parse would hold the whole folder in memory).
std::expected<records::TelemetryFileInfo, std::string> build_file_summary(IbtViewCache& cache,
                                                                          std::string_view path);
// IBT bytes from the interface, stored under `key` (replacing an earlier entry); laps from the Lap
// channel segmented in memory.
std::expected<records::TelemetryFileInfo, std::string>
analyze_ibt_bytes(IbtViewCache& cache, std::span<const std::uint8_t> bytes, std::string_view key);
// One lap of a local file, cut as a one-lap part and analysed like bytes under the key
// "local-split:{path}:{lap}". "Lap {} not found in {}" when the scan lists no such lap.
std::expected<records::TelemetryFileInfo, std::string>
analyze_local_lap_part(IbtViewCache& cache, std::string_view path, std::int32_t lap_number);

// The file fields of a record (displayName and laps left empty). Tick rate 60 stands in for a
// header rate below 1.
records::TelemetryFileInfo file_info_base(const format_ibt::IbtFile& file, std::string_view path);
// The file name, the track name and the car, the blank ones left out, joined by " · ".
std::string file_display_name(const records::TelemetryFileInfo& info);

struct SpeedStats {
  double max_kmh = 0;
  double avg_kmh = 0;
};
// Speed over frames first..last inclusive (absent values skipped), in km/h: the mean (NaN when a
// value is NaN) and the largest of 0 and the values (NaN never taken).
SpeedStats speed_stats(const format_ibt::IbtFile& file, std::uint64_t first, std::uint64_t last);

records::TelemetryLapInfo lap_info_from_part(const format_ibt::IbtFile& file,
                                             const records::LapPart& part);
records::TelemetryLapInfo lap_info_from_frames(const format_ibt::IbtFile& file, std::uint64_t first,
                                               std::uint64_t last, std::int32_t tick_rate,
                                               std::int32_t lap);

} // namespace gridlune::core::ibt
