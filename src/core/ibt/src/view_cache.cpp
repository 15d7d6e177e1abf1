/*
 * Keeps parsed telemetry files in memory under a cost budget, dropping the least recently used
 * first. Entries read from a path can be parsed again, so they are checked against the file's
 * current version; entries stored from bytes cannot, so their keys are remembered once dropped and
 * a later request gets a clear error. One mutex guards the map, the usage list, the cost total and
 * the dropped keys, while parsing and metadata lookups run outside it.
 */
#include "gridlune/core/ibt/view_cache.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "format_ibt/lap_scan.hpp"
#include "format_ibt/lap_segments.hpp"
#include "format_ibt/part_cutter.hpp"
#include "format_ibt/values.hpp"
#include "gridlune/core/ibt/file_name.hpp"
#include "gridlune/core/ibt/lap_label.hpp"
#include "gridlune/platform/path_text.hpp"
#include "gridlune/support/propagate.hpp"
#include "gridlune/support/saturating.hpp"

namespace gridlune::core::ibt {

namespace {

// Bounds the memory spent on dropped keys. Once a key falls off this list, a lookup reports a
// plain miss and get_or_parse_ibt tries the key as a path.
constexpr std::size_t kDroppedKeysKept = 4096;

std::string dropped_text(std::string_view key) {
  return "解析缓存已释放此数据, 请重新分析: " + std::string(key);
}

} // namespace

namespace {

// The file's metadata now, or nothing when it cannot be read. A parse is current while the file
// keeps its size and modification time.
std::optional<platform::FileMetadata> file_version(std::string_view path) {
  auto metadata = platform::file_metadata(platform::path_from_text(path));
  if (!metadata)
    return std::nullopt;
  return *metadata;
}

bool same_version(const platform::FileMetadata& a, const platform::FileMetadata& b) {
  return a.size == b.size && a.modified_ns == b.modified_ns;
}

} // namespace

// An estimate, not a measurement: 10 vars with no drivers or setup entries cost 2560 + 65536 =
// 68096 on top of the frame bytes.
std::uint64_t parsed_file_cost(const format_ibt::IbtFile& file) {
  // Frame data dominates; the rest is a rough allowance for names, session info and maps.
  std::uint64_t cost = file.frame_data.size();
  cost += file.vars.size() * 256;
  cost += 64 * 1024;
  cost += (file.session.drivers.size() + file.session.setup_entries.size()) * 256;
  return cost;
}

IbtViewCache::IbtViewCache(std::uint64_t budget_bytes) : budget_(budget_bytes) {}

std::uint64_t IbtViewCache::used() const {
  std::lock_guard lock(mu_);
  return used_;
}

std::size_t IbtViewCache::size() const {
  std::lock_guard lock(mu_);
  return map_.size();
}

IbtViewCache::Hit IbtViewCache::find(std::string_view key) {
  std::lock_guard lock(mu_);
  auto it = map_.find(std::string(key));
  if (it == map_.end()) {
    Hit miss;
    miss.dropped = dropped_.contains(std::string(key));
    return miss;
  }
  // Marks the entry as most recently used. Splicing moves the list node without invalidating the
  // iterator kept in the entry.
  lru_.splice(lru_.begin(), lru_, it->second.lru);
  return Hit{it->second.file, it->second.from_path, it->second.version, false};
}

// The caller holds mu_. An old entry under the key goes first, with its cost, because emplace
// would not overwrite it and the total would count both.
void IbtViewCache::insert_locked(const std::string& key, Entry entry) {
  auto it = map_.find(key);
  if (it != map_.end()) {
    used_ -= it->second.cost;
    lru_.erase(it->second.lru);
    map_.erase(it);
  }
  lru_.push_front(key);
  entry.lru = lru_.begin();
  used_ += entry.cost;
  map_.emplace(key, std::move(entry));
  evict_locked(key);
}

void IbtViewCache::evict_locked(const std::string& keep) {
  // The last entry stays even when it alone exceeds the budget: with a budget of 100, a new entry
  // of 150 pushes out the others and remains.
  while (used_ > budget_ && map_.size() > 1) {
    auto victim = std::prev(lru_.end());
    if (*victim == keep)
      break; // cannot happen: `keep` is at the front and size > 1
    auto it = map_.find(*victim);
    used_ -= it->second.cost;
    // Only byte entries leave a mark, since a path entry can simply be read again.
    if (!it->second.from_path) {
      dropped_.insert(*victim);
      dropped_order_.push_back(*victim);
      if (dropped_order_.size() > kDroppedKeysKept) {
        dropped_.erase(dropped_order_.front());
        dropped_order_.pop_front();
      }
    }
    map_.erase(it);
    lru_.erase(victim);
  }
}

// The set and the order list must change together; a key left in the list would, on reaching the
// front, erase a mark made later for the same key.
void IbtViewCache::forget_dropped_locked(const std::string& key) {
  if (dropped_.erase(key) > 0) {
    dropped_order_.erase(std::find(dropped_order_.begin(), dropped_order_.end(), key));
  }
}

IbtFilePtr IbtViewCache::store_path(const std::string& key, IbtFilePtr file,
                                    std::optional<platform::FileMetadata> version,
                                    const IbtFilePtr& replacing) {
  std::lock_guard lock(mu_);
  auto it = map_.find(key);
  // Another thread may have stored its own parse while this one was reading. Unless the entry is
  // still the stale one being replaced, it wins, and both callers share one object.
  if (it != map_.end() && it->second.file != replacing) {
    lru_.splice(lru_.begin(), lru_, it->second.lru);
    return it->second.file;
  }
  Entry entry;
  entry.file = file;
  entry.cost = parsed_file_cost(*file);
  entry.from_path = true;
  entry.version = version;
  insert_locked(key, std::move(entry));
  return file;
}

void IbtViewCache::store_bytes(const std::string& key, IbtFilePtr file) {
  std::lock_guard lock(mu_);
  forget_dropped_locked(key);
  Entry entry;
  // The cost has to be read before the pointer is moved into the entry.
  entry.cost = parsed_file_cost(*file);
  entry.file = std::move(file);
  entry.from_path = false;
  insert_locked(key, std::move(entry));
}

// Uses the cache without adding to it: a fresh parse goes to the caller alone. A dropped key gets
// no special error here and is read as a path.
std::expected<IbtFilePtr, std::string> find_or_parse_ibt(IbtViewCache& cache,
                                                         std::string_view path) {
  IbtViewCache::Hit hit = cache.find(path);
  if (hit.file) {
    const auto now = hit.from_path ? file_version(path) : std::nullopt;
    if (!hit.from_path || !now || (hit.version && same_version(*now, *hit.version)))
      return hit.file;
  }
  GL_TRY_RETURN(parsed, format_ibt::parse_ibt_file(platform::path_from_text(path)));
  return std::make_shared<const format_ibt::IbtFile>(std::move(*parsed));
}

std::expected<IbtFilePtr, std::string> get_or_parse_ibt(IbtViewCache& cache, std::string_view key) {
  IbtViewCache::Hit hit = cache.find(key);
  IbtFilePtr stale;
  if (hit.file) {
    if (!hit.from_path)
      return hit.file;
    // A file that can no longer be looked at keeps its parse; one that changed is read again.
    const auto now = file_version(key);
    if (!now || (hit.version && same_version(*now, *hit.version)))
      return hit.file;
    // Kept so that store_path can tell the outdated entry from one another thread has stored
    // meanwhile.
    stale = hit.file;
  } else if (hit.dropped) {
    return std::unexpected(dropped_text(key));
  }
  // The version is taken before the read, so a change during the read shows up next time.
  const auto version = file_version(key);
  GL_TRY_RETURN(parsed, format_ibt::parse_ibt_file(platform::path_from_text(key)));
  auto file = std::make_shared<const format_ibt::IbtFile>(std::move(*parsed));
  return cache.store_path(std::string(key), std::move(file), version, stale);
}

} // namespace gridlune::core::ibt
