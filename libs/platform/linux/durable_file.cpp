// Durable whole-file writes: exclusive creation with the requested permissions, fsync; files
// created new and written front to back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "gridlune/platform/os_error.hpp"
#include "gridlune/platform/replace_file.hpp"

namespace gridlune::platform {

namespace {

// Owns one descriptor and closes it on every return path. Copying is disabled, since two owners
// would close the same number twice.
class Fd {
public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const noexcept { return fd_; }
  // Closes now, reporting a failure (a delayed write error shows here).
  bool close() noexcept {
    // Ownership is given up before the call, so the destructor does not close again even when this
    // close fails; Linux frees the number in either case.
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

private:
  int fd_;
};

std::unexpected<std::string> failure() {
  return std::unexpected(os_error_text(errno));
}

// Repeats an open that a signal interrupted; any other failure returns a negative value with errno
// still set for failure().
int open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd = -1;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

} // namespace

// Succeeds only after the bytes were written, synced and the descriptor closed without error. An
// error after the open leaves the new file in place, possibly incomplete. The directory entry is a
// separate matter, which sync_directory handles.
std::expected<void, std::string> write_new_file(const std::filesystem::path& path,
                                                std::string_view bytes, FileAccess access) {
  // The umask narrows these bits further: 0666 under umask 022 gives 0644. The mode is set at
  // creation, so an owner-only file is at no moment readable by others.
  const mode_t mode = access == FileAccess::OwnerOnly ? 0600 : 0666;
  // O_EXCL makes an existing name an error, including a symbolic link, which is not followed.
  Fd fd(open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (fd.get() < 0)
    return failure();
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return failure();
    }
    // A write may take fewer bytes than offered: if 4 of 10 are taken, the next round offers the
    // remaining 6 from index 4.
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0)
    return failure();
  if (!fd.close())
    return failure();
  return {};
}

std::expected<void, std::string> sync_file(const std::filesystem::path& path) {
  // Reading access is enough for fsync, which flushes the file's dirty data whichever descriptor
  // wrote it.
  Fd fd(open_retrying(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0 || ::fsync(fd.get()) != 0)
    return failure();
  return {};
}

// Makes a created or renamed entry durable where it can; failures are ignored, so callers cannot
// learn of them.
void sync_directory(const std::filesystem::path& dir) noexcept {
  // The parent path of a bare file name such as "a.txt" is empty and means the current directory.
  const std::filesystem::path where = dir.empty() ? std::filesystem::path(".") : dir;
  Fd fd(open_retrying(where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0)
    (void)::fsync(fd.get());
}

// Files created new and written front to back.

namespace {
std::unexpected<std::string> os_failure(int e) {
  return std::unexpected(os_error_text(e));
}
} // namespace

// Fails when the name already exists. The returned object owns the descriptor.
std::expected<NewFile, std::string> NewFile::create(const std::filesystem::path& path) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0)
    return os_failure(errno);
  return NewFile(fd);
}

// Writes at the file position and advances it, so successive calls append front to back. On
// failure part of the bytes may already be in the file.
std::expected<void, std::string> NewFile::write_all(std::span<const std::uint8_t> bytes) {
  if (!handle_.is_open())
    return os_failure(EBADF);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::write(static_cast<int>(handle_.get()), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return os_failure(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// pwrite leaves the file position alone, so earlier bytes can be patched between write_all calls
// without disturbing where the next one goes.
std::expected<void, std::string> NewFile::write_at(std::uint64_t offset,
                                                   std::span<const std::uint8_t> bytes) {
  if (!handle_.is_open())
    return os_failure(EBADF);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(static_cast<int>(handle_.get()), bytes.data() + done,
                               bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return os_failure(errno);
    }
    // With offset 100 and 4 bytes taken, the next round writes at 104.
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Sets the length and moves the position to the new end. A size beyond the current end extends the
// file with zeros.
std::expected<void, std::string> NewFile::truncate(std::uint64_t size) {
  if (!handle_.is_open())
    return os_failure(EBADF);
  const int fd = static_cast<int>(handle_.get());
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0)
    return os_failure(errno);
  // The position stays where the last write ended; without this the next write would leave a
  // hole of zeros.
  if (::lseek(fd, static_cast<off_t>(size), SEEK_SET) < 0)
    return os_failure(errno);
  return {};
}

// Starts writing the range to disk early, which spreads out the work; it gives no durability, as
// metadata is not written. A length of 0 reaches to the end of the file.
std::expected<void, std::string> NewFile::start_writeback(std::uint64_t offset,
                                                          std::uint64_t length) {
  if (!handle_.is_open())
    return os_failure(EBADF);
  // SYNC_FILE_RANGE_WRITE only queues the dirty pages of the range; it waits for nothing.
  if (::sync_file_range(static_cast<int>(handle_.get()), static_cast<off_t>(offset),
                        static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE) != 0)
    return os_failure(errno);
  return {};
}

std::expected<void, std::string> NewFile::close() {
  if (!handle_.is_open())
    return {};
  // Released first, so the handle does not close the number a second time.
  const int fd = static_cast<int>(handle_.release());
  // On Linux an interrupted close has still freed the descriptor. Retrying could close a number
  // another thread has just been given, so EINTR counts as done.
  if (::close(fd) != 0 && errno != EINTR)
    return os_failure(errno);
  return {};
}

} // namespace gridlune::platform
