#pragma once
// What the file system tells about a path without opening it, and the file operations that
// need the system's own semantics (replacing rename, folder listing). Failures are the system's
// text, "<message> (os error N)".

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace gridlune::platform {

// Times are nanoseconds since 1970-01-01 00:00:00 UTC, negative before (saturated at the
// limits of 64 bits).
struct FileMetadata {
  std::uint64_t size = 0;
  // Creation ("birth") time. Where the file system does not record one (older Linux file
  // systems), the modification time stands in.
  std::int64_t created_ns = 0;
  std::int64_t modified_ns = 0;
  bool is_directory = false;
  // A regular file: not a folder, FIFO, socket or device. Only these are read as recordings.
  bool is_regular_file = false;
};

// The metadata of `path`, symbolic links followed. Linux: statx; Windows: GetFileAttributesExW
// (and the link target's handle information for a symbolic link).
std::expected<FileMetadata, std::string> file_metadata(const std::filesystem::path& path);

// What a path itself names, a symbolic link not followed (Windows: any reparse point counts as
// a link). Other: a FIFO, socket or device.
enum class EntryKind { Missing, RegularFile, Directory, SymbolicLink, Other };

// The entry at a path as lstat (GetFileAttributesExW) sees it. `size`, `modified_ns` and
// `identity` let a caller tell whether the path still holds the same entry a little later: the
// device and inode on Linux, the creation time on Windows.
struct EntryStatus {
  EntryKind kind = EntryKind::Missing;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::uint64_t identity[2] = {0, 0};

  friend bool operator==(const EntryStatus&, const EntryStatus&) = default;
};

// The entry at `path`, never opened and never followed. Nothing there gives kind Missing; a
// path that cannot be looked at (no access, a file where a folder of the path should be) fails
// with the system's text.
std::expected<EntryStatus, std::string> entry_status(const std::filesystem::path& path);

// Renames `from` to `to`, replacing an existing file `to` in one step (rename; MoveFileExW with
// MOVEFILE_REPLACE_EXISTING).
std::expected<void, std::string> rename_replacing(const std::filesystem::path& from,
                                                  const std::filesystem::path& to);

// The names of the entries directly in folder `dir` (no "." or ".."), in the order the system
// lists them. Fails with the system's text when the folder cannot be listed (missing, a file,
// no access) or an entry cannot be read.
std::expected<std::vector<std::filesystem::path>, std::string>
list_directory(const std::filesystem::path& dir);

// Where a component reads file metadata; tests pass a double.
class FileMetadataSource {
public:
  virtual ~FileMetadataSource() = default;
  virtual std::expected<FileMetadata, std::string>
  metadata(const std::filesystem::path& path) const = 0;
};

// file_metadata() behind the interface.
const FileMetadataSource& system_file_metadata();

// A test double: the system's answers, with the creation and modification times of chosen
// paths replaced (paths compared as given, not normalised).
class FakeFileTimes final : public FileMetadataSource {
public:
  void set_created(const std::filesystem::path& path, std::int64_t ns) { created_[path] = ns; }
  void set_modified(const std::filesystem::path& path, std::int64_t ns) { modified_[path] = ns; }

  std::expected<FileMetadata, std::string>
  metadata(const std::filesystem::path& path) const override {
    auto m = file_metadata(path);
    if (!m)
      return m;
    if (auto it = created_.find(path); it != created_.end())
      m->created_ns = it->second;
    if (auto it = modified_.find(path); it != modified_.end())
      m->modified_ns = it->second;
    return m;
  }

private:
  std::map<std::filesystem::path, std::int64_t> created_;
  std::map<std::filesystem::path, std::int64_t> modified_;
};

} // namespace gridlune::platform
