#pragma once
// The persistent queue of IRM segments waiting for upload: irm-upload-queue.json directly under
// the application root, a compact JSON array of PendingPart in queue order.
//
// The file holds every part that is not settled yet, the parts being attempted included (they
// stand first, where a failed attempt puts them back), so a crash at any moment leaves each
// recorded segment either uploaded or named in the file. It is written whole after every change
// through a temporary file that reaches the disk before it replaces the old one.
//
// Only segment files inside the recordings folder are ever queued: an entry naming anything else
// is dropped with a warning, so the uploader never sends or deletes a file outside it.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gridlune/core/records/upload_queue.hpp"

namespace gridlune::core::irm {

// The absolute, normalised form of a path whose last parts may not exist yet: the form in which
// queued paths and folders are compared.
std::filesystem::path resolved_path(const std::filesystem::path& p);

// Whether `path` names a file inside `folder` (after resolving "..", links and the current
// directory); the folder itself is not inside.
bool path_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

struct QueueCounts {
  std::uint64_t pending = 0;  // parts waiting, not the ones being attempted
  std::uint64_t retrying = 0; // of those, the ones that failed at least once
};

// The largest queue file read: an element takes well under a kilobyte, so this holds tens of
// thousands of segments.
inline constexpr std::uint64_t kUploadQueueFileLimit = 16 << 20;

class UploadQueue {
public:
  // Loads the file. A missing file is an empty queue. A file that cannot be read as a whole (not
  // a usable stored file: a link, not a regular file, over kUploadQueueFileLimit, not UTF-8; or
  // not a valid queue) is moved to "<name>.bad" with a warning, and the readable elements of a
  // JSON array are kept (and written back at once). Elements outside `recordings_dir` are
  // dropped with a warning.
  UploadQueue(std::filesystem::path queue_file, std::filesystem::path recordings_dir);
  UploadQueue(const UploadQueue&) = delete;
  UploadQueue& operator=(const UploadQueue&) = delete;

  // Appends a new part (attempts 0, due at once) and writes the file. A path outside the
  // recordings folder is refused with a warning; returns whether the part was queued.
  bool enqueue(const std::filesystem::path& path, const records::IrmPartMeta& meta,
               std::uint32_t part_index);

  // Takes the first part, in queue order, due at `now_ms` out of the waiting list (it stays in
  // the file until settled). None when nothing is due.
  std::optional<records::PendingPart> take_due(std::uint64_t now_ms);
  // Puts a taken part back at the front unchanged (the attempt did not start).
  void put_back(const records::PendingPart& part);
  // The taken part was uploaded: forgets it and writes the file.
  void settle_uploaded(const records::PendingPart& part);
  // The taken part failed: puts `updated` (its attempts and next try) at the front and writes the
  // file.
  void settle_failed(const records::PendingPart& updated);

  // Forgets the waiting parts whose segment file no longer exists, and writes the file when any
  // went. An uploaded segment's file is deleted before its part leaves the queue, so at start-up
  // such a part is finished work (or a file the user removed, which no retry can bring back).
  // Returns the parts forgotten.
  std::vector<records::PendingPart> drop_parts_without_file();

  QueueCounts counts() const;
  // The waiting parts, in order (tests and inspection).
  std::vector<records::PendingPart> waiting() const;
  const std::filesystem::path& file() const noexcept { return file_; }
  const std::filesystem::path& recordings_dir() const noexcept { return recordings_; }

private:
  void load();
  // Writes the file from the lists; the lock is held.
  void persist_locked() const;

  const std::filesystem::path file_;
  const std::filesystem::path recordings_;
  mutable std::mutex mutex_;
  std::vector<records::PendingPart> waiting_;
  std::vector<records::PendingPart> attempting_; // taken, not settled
};

} // namespace gridlune::core::irm
