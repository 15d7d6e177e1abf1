// The two operations on the metadata index: one file's record, and a whole folder's records
// with progress events.
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include "gridlune/core/ibt/file_info.hpp"
#include "gridlune/core/ibt/meta_index.hpp"
#include "gridlune/core/ibt/meta_scan.hpp"
#include "gridlune/core/ibt/path_text.hpp"
#include "gridlune/core/ibt/telemetry_listing.hpp"
#include "gridlune/core/ibt/view_cache.hpp"
#include "gridlune/platform/replace_file.hpp"
#include "gridlune/platform/thread.hpp"
#include "gridlune/support/propagate.hpp"

namespace gridlune::core::ibt {

namespace fs = std::filesystem;

namespace {

// Held by each operation from loading the index to saving it, so that overlapping calls in this
// process apply their changes one after another instead of the last rename dropping the other's
// entries.
std::mutex& index_mutex() {
  static std::mutex m;
  return m;
}

// The metadata of the file at `path` now, or nothing when it cannot be read.
std::optional<platform::FileMetadata> current_metadata(const platform::FileMetadataSource& files,
                                                       const fs::path& path) {
  auto metadata = files.metadata(path);
  if (!metadata)
    return std::nullopt;
  return *metadata;
}

// The stored record of `path` when its entry has the current schema, was written for a file of
// exactly this size and modification second, and its metadata file reads back.
std::optional<records::TelemetryFileInfo>
stored_record(const fs::path& folder, const MetaIndex& index, const std::string& path,
              const std::optional<platform::FileMetadata>& now) {
  const auto it = index.find(path);
  if (it == index.end() || it->second.schema != kMetaSchema || !now ||
      !entry_is_current(it->second, *now))
    return std::nullopt;
  return read_meta_file(folder, it->second.meta_file);
}

void warn(const MetaStore& store, const std::string& message) {
  if (store.warn) {
    store.warn(message);
  } else {
    std::fprintf(stderr, "WARN %.*s: %s\n", static_cast<int>(kMetaLogTarget.size()),
                 kMetaLogTarget.data(), message.c_str());
  }
}

// Metadata files written by a few threads of their own while the scan goes on building records.
// Each file is flushed to the disk before its rename, and a flush waits for the disk: flushes
// in flight together cost about what one costs, so a first scan of hundreds of files is not held
// up by them one after another. The folder's entries are left for the scan to flush once.
class MetaWriters {
public:
  static constexpr std::size_t kThreads = 4;

  explicit MetaWriters(fs::path folder) : folder_(std::move(folder)) {}
  MetaWriters(const MetaWriters&) = delete;
  MetaWriters& operator=(const MetaWriters&) = delete;
  ~MetaWriters() { finish(); }

  // Queues the file `name` with `json`; `slot` numbers it for done().
  void add(std::size_t slot, std::string name, std::string json) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back({slot, std::move(name), std::move(json)});
      ++queued_;
    }
    wake_.notify_one();
    if (threads_.size() < kThreads && threads_.size() < queued_) {
      if (auto t =
              platform::spawn_jthread("ibt-meta-write", [this](const std::stop_token&) { work(); }))
        threads_.push_back(std::move(*t));
    }
  }

  // Waits until every queued file is written (on this thread when no writer could be started)
  // and returns the slots whose file was written.
  std::vector<std::size_t> finish() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    wake_.notify_all();
    work();
    threads_.clear(); // joins
    std::lock_guard lock(mutex_);
    return written_;
  }

private:
  struct Job {
    std::size_t slot;
    std::string name;
    std::string json;
  };

  void work() {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return closed_ || !queue_.empty(); });
        if (queue_.empty())
          return;
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      const bool ok = platform::write_file_replacing(folder_ / job.name, job.json,
                                                     platform::FileAccess::Default,
                                                     platform::FolderSync::Deferred)
                          .has_value();
      if (ok) {
        std::lock_guard lock(mutex_);
        written_.push_back(job.slot);
      }
    }
  }

  const fs::path folder_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  std::size_t queued_ = 0;
  bool closed_ = false;
  std::vector<std::size_t> written_;
  std::vector<std::jthread> threads_;
};

} // namespace

MetaStore default_meta_store(IbtViewCache& cache) {
  MetaStore store;
  store.folder = meta_dir();
  store.build = [&cache](const std::string& path) { return build_file_info(cache, path); };
  store.summarize = [&cache](const std::string& path) { return build_file_summary(cache, path); };
  return store;
}

std::expected<records::TelemetryFileInfo, std::string> cached_file_info(std::string_view path_text,
                                                                        const MetaStore& store) {
  if (store.folder.empty())
    return store.build(std::string(path_text));
  std::error_code ec;
  fs::create_directories(store.folder, ec); // a failure shows up as failed reads and writes

  std::lock_guard lock(index_mutex());
  MetaIndex index = load_meta_index(store.folder);
  const std::string path(path_text);
  const auto stamp = current_metadata(*store.files, path_from_text(path));
  if (auto stored = stored_record(store.folder, index, path, stamp))
    return std::move(*stored);

  GL_TRY_RETURN(built, store.build(path));
  // The stamp taken before building: a file that changed meanwhile gets no entry.
  (void)write_file_meta(store.folder, index, path, *built, *store.files, stamp);
  (void)save_meta_index(store.folder, index);
  return built;
}

std::expected<records::TelemetryFileInfo, std::string> cached_file_info(std::string_view path_text,
                                                                        IbtViewCache& cache) {
  return cached_file_info(path_text, default_meta_store(cache));
}

std::expected<std::vector<records::TelemetryFileInfo>, std::string>
run_ibt_meta_scan(std::string_view directory, const MetaStore& store, platform::EventSink& events) {
  const std::string dir_text(directory);
  const fs::path dir = path_from_text(dir_text);
  if (auto m = store.files->metadata(dir); !m || !m->is_directory) {
    return std::unexpected("目录不存在: " + dir_text);
  }
  // An empty folder: no store, every record is built and nothing is written.
  const bool persist = !store.folder.empty();
  std::error_code ec;
  if (persist)
    fs::create_directories(store.folder, ec);

  std::lock_guard lock(index_mutex());
  // The text as found, so that a scan which changes no entry leaves the file alone: opening the
  // library then costs no write and no flush of an index of hundreds of lines.
  const auto stored_text = persist ? read_meta_index_text(store.folder) : std::nullopt;
  MetaIndex index = stored_text ? parse_meta_index(*stored_text) : MetaIndex{};

  // The folder's IBT files: exact extension, and regular files (links followed); a folder,
  // FIFO or device under an IBT name is skipped, never opened.
  GL_TRY_RETURN(names, platform::list_directory(dir));
  std::vector<DatedPath> listed;
  std::map<std::string, std::optional<platform::FileMetadata>, std::less<>> stamps;
  std::uint64_t unreadable = 0;
  for (const auto& name : *names) {
    const std::string text = path_to_text(name);
    if (!has_ibt_extension(text))
      continue;
    if (!platform::path_is_text(name)) {
      // No text names this file, so no record could lead back to it: reported, never lost quietly.
      const auto metadata = store.files->metadata(dir / name);
      if (metadata && metadata->is_regular_file) {
        warn(store, "[IbtMeta] " + std::string(kUnreadableNameText) + ": " +
                        join_path_text(dir_text, text));
        ++unreadable;
      }
      continue;
    }
    std::string path = join_path_text(dir_text, text);
    const auto metadata = store.files->metadata(path_from_text(path));
    if (!metadata || !metadata->is_regular_file)
      continue;
    stamps.emplace(path, *metadata);
    listed.push_back({std::move(path), metadata->created_ns});
  }
  sort_newest_first(listed);

  // Files whose stored record is current are served from it; the others are built.
  std::vector<std::optional<records::TelemetryFileInfo>> stored(listed.size());
  records::MetaScanProgress progress;
  progress.total = listed.size() + unreadable;
  progress.failed = unreadable;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    stored[i] = stored_record(store.folder, index, listed[i].path, stamps.at(listed[i].path));
    if (!stored[i])
      ++progress.new_count;
  }
  // Delivery failures are the sink's business and never change the scan.
  events.emit(kMetaScanEvent, progress.to_json());

  std::vector<records::TelemetryFileInfo> result;
  result.reserve(listed.size());
  std::optional<MetaWriters> writers;
  if (persist)
    writers.emplace(store.folder);
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const std::string& path = listed[i].path;
    if (stored[i]) {
      result.push_back(std::move(*stored[i]));
      ++progress.succeeded;
    } else if (auto built = (store.summarize ? store.summarize : store.build)(path)) {
      if (writers) {
        if (auto json = built->to_json())
          writers->add(i, meta_file_name(path), std::move(*json));
      }
      result.push_back(std::move(*built));
      ++progress.succeeded;
    } else {
      warn(store, "[IbtMeta] 解析失败 " + path + ": " + built.error());
      ++progress.failed;
    }
    events.emit(kMetaScanEvent, progress.to_json());
  }

  if (writers) {
    const std::vector<std::size_t> written = writers->finish();
    for (const std::size_t i : written)
      index_meta_file(index, listed[i].path, meta_file_name(listed[i].path), *store.files,
                      stamps.at(listed[i].path));
    // One flush of the folder's entries for every file written above.
    if (!written.empty())
      platform::sync_directory(store.folder);
  }
  // Only the listed files keep their entries; the metadata files of the others stay on disk.
  std::erase_if(index, [&](const auto& entry) { return !stamps.contains(entry.first); });
  if (persist)
    (void)save_meta_index_if_changed(store.folder, index, stored_text);
  progress.finished = true;
  events.emit(kMetaScanEvent, progress.to_json());
  return result;
}

std::expected<std::vector<records::TelemetryFileInfo>, std::string>
run_ibt_meta_scan(std::string_view directory, IbtViewCache& cache, platform::EventSink& events) {
  return run_ibt_meta_scan(directory, default_meta_store(cache), events);
}

} // namespace gridlune::core::ibt
