#pragma once
// The shared, bounded cache of parsed IBT files.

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
    IbtFilePtr file;        // null on a miss
    bool from_path = false; // the entry was parsed from the file named by the key
    std::optional<platform::FileMetadata> version; // of a path entry's file when parsed
    bool dropped = false; // a miss for a bytes key that was dropped from the cache
  };
  // Looks `key` up and marks it most recently used.
  Hit find(std::string_view key);

  // Stores the parse of the file named by `key`, unless another parse is there already that is
  // not `replacing` (the first stored parse wins; a stale entry is replaced). Returns the entry.
  IbtFilePtr store_path(const std::string& key, IbtFilePtr file,
                        std::optional<platform::FileMetadata> version, const IbtFilePtr& replacing);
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

} // namespace gridlune::core::ibt
