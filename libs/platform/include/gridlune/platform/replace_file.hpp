#pragma once
// Writing a file whole: the content goes to a uniquely named temporary file in the target's
// folder, is flushed to the disk, and the file is then renamed over the target
// (rename_replacing), after which the folder is flushed too. A reader never sees half a file,
// two writers never share a temporary file, and neither a crash nor a power cut leaves an empty
// or half-written target.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "gridlune/platform/owned_handle.hpp"

namespace gridlune::platform {

// Every temporary file of a replacing write is named "<stem>.<16 hex digits>.tmp" beside its
// target (the stem: the target's, cut to 32 bytes). A write that is killed leaves it behind: the
// next write to the same target removes its stale ones, and the program removes those in its own
// folders when it starts. A temporary file not written for this long counts as stale.
inline constexpr std::chrono::seconds kStaleTemporaryAge{60};

// True for a file name of the temporary form.
bool is_temporary_name(std::string_view file_name);

// Removes the files of `folder` (not its subfolders) whose names have the temporary form, start
// with `prefix`, and were last written at least `age` ago. Returns how many were removed; a
// folder that cannot be read removes nothing.
std::size_t remove_stale_temporaries(const std::filesystem::path& folder,
                                     std::string_view prefix = {},
                                     std::chrono::seconds age = kStaleTemporaryAge);

// The same in `root` and every folder below it (links to folders are not followed): for the
// program's own folders when it starts.
std::size_t remove_stale_temporaries_below(const std::filesystem::path& root,
                                           std::chrono::seconds age = kStaleTemporaryAge);

// Writes the temporary file at the path it is given (created or truncated by the callee).
using FileFiller =
    std::function<std::expected<void, std::string>(const std::filesystem::path& temporary)>;

// Who may read the written file. OwnerOnly: the file is created readable and writable by its
// owner alone (0600) before any byte is written; on Windows it keeps the folder's inherited
// permissions (the user profile's), which already keep other users out.
enum class FileAccess { Default, OwnerOnly };

// Lets `fill` write a temporary file beside `target`, then renames it over `target`. When
// `fill` or the rename fails, the temporary file is removed, an existing target keeps its old
// content, and the error (fill's own, or the system's "<message> (os error N)") is returned.
std::expected<void, std::string> write_file_replacing(const std::filesystem::path& target,
                                                      const FileFiller& fill);

// When the folder's entries are flushed after the rename. Deferred leaves it to the caller, who
// writes many files into one folder and then flushes it once with sync_directory: until then a
// power cut may undo a rename (the target keeps its old content, or is not there), never leave
// half a file.
enum class FolderSync { Now, Deferred };

// The same with the whole content given as bytes.
std::expected<void, std::string> write_file_replacing(const std::filesystem::path& target,
                                                      std::string_view bytes,
                                                      FileAccess access = FileAccess::Default,
                                                      FolderSync folder_sync = FolderSync::Now);

// True when both paths name the same file: the same existing file, or (when either does not
// exist yet) the same normalised absolute path. Writers use it to refuse an output that would
// replace their own input.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// The backend's pieces. write_new_file creates `path` (failing when it exists), writes `bytes`
// and flushes them to the disk; sync_file flushes a written file; sync_directory flushes a
// folder's entries (a no-op where the system offers no such flush).
std::expected<void, std::string> write_new_file(const std::filesystem::path& path,
                                                std::string_view bytes, FileAccess access);
std::expected<void, std::string> sync_file(const std::filesystem::path& path);
void sync_directory(const std::filesystem::path& dir) noexcept;

// A file created for writing that must not replace anything (the program's own recordings,
// written front to back). Every failure is the system's text, "<message> (os error N)".
class NewFile {
public:
  // Creates `path`, failing when anything exists there already (O_EXCL, CREATE_NEW), so an
  // existing file is never overwritten or appended to.
  static std::expected<NewFile, std::string> create(const std::filesystem::path& path);

  // Out of line: inlined into a std::expected's destructor, GCC 12 at -O3 takes the moved-from
  // handle for the error text's buffer and warns of a bad free.
  NewFile(NewFile&&) noexcept;
  NewFile& operator=(NewFile&&) noexcept;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  // Closes the file (errors ignored; call close() to see them).
  ~NewFile();

  // Writes all of `bytes` at the current end of what was written.
  std::expected<void, std::string> write_all(std::span<const std::uint8_t> bytes);
  // Writes all of `bytes` at `offset`, whatever was written before; the file grows as needed
  // (a gap reads as zeros).
  std::expected<void, std::string> write_at(std::uint64_t offset,
                                            std::span<const std::uint8_t> bytes);
  // Cuts the file to `size` bytes; later writes continue from there.
  std::expected<void, std::string> truncate(std::uint64_t size);
  // Asks the system to start writing the bytes of [offset, offset + length) to the disk (length
  // 0: up to the end of the file) and returns without waiting for them, so that a later flush
  // finds little left to do. Pages written again after the request are written again later.
  // Only a hint: where the system offers no such request it does nothing.
  std::expected<void, std::string> start_writeback(std::uint64_t offset, std::uint64_t length);
  std::expected<void, std::string> close();

private:
  explicit NewFile(std::intptr_t handle) : handle_(handle) {}
  FileHandle handle_;
};

} // namespace gridlune::platform
