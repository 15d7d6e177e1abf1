#pragma once
// A file held open for reading and writing that can take an exclusive lock on itself, so that
// one process at a time owns it (flock on Linux, LockFileEx on Windows). Failures are the
// system's text, "<message> (os error N)".

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "gridlune/platform/owned_handle.hpp"

namespace gridlune::platform {

// The error of opening a file that has further names (hard links) elsewhere.
inline constexpr std::string_view kHasOtherLinks = "file has other hard links";
// The error of reading more than a reader allows.
inline constexpr std::string_view kFileTooLarge = "file too large";

class LockableFile {
public:
  // Opens `path` for reading and writing, creating it when missing and never truncating it.
  // Other processes may still open, read, write, rename and delete the file (up to the lock).
  // Only a regular file of its own is opened, since what is written here lands where the path
  // leads: a symbolic link (Windows: any reparse point) fails with kIsASymbolicLink, a FIFO or
  // device with kNotARegularFile (never waited on), a file with other hard links with
  // kHasOtherLinks.
  static std::expected<LockableFile, std::string> open(const std::filesystem::path& path);

  LockableFile(LockableFile&&) noexcept = default;
  LockableFile& operator=(LockableFile&&) noexcept = default;
  LockableFile(const LockableFile&) = delete;
  LockableFile& operator=(const LockableFile&) = delete;
  // Closing the file releases its lock; the system also releases it when the process ends,
  // however it ends.
  ~LockableFile() = default;

  // Takes an exclusive lock on the whole file without waiting. Fails when another open file
  // holds it, be it in another process or another LockableFile of this one.
  std::expected<void, std::string> try_lock_exclusive();

  // Current size in bytes.
  std::expected<std::uint64_t, std::string> size() const;
  // The whole content, read from the start; the position is left at the end. More than
  // `max_bytes` fails with kFileTooLarge (nothing beyond max_bytes + 1 is read).
  std::expected<std::string, std::string> read_all(std::size_t max_bytes);
  // Sets the length to 0 and moves the position to the start.
  std::expected<void, std::string> truncate();
  // Writes all of `bytes` at the current position.
  std::expected<void, std::string> write(std::string_view bytes);

private:
  explicit LockableFile(std::intptr_t handle) : handle_(handle) {}
  FileHandle handle_;
};

} // namespace gridlune::platform
