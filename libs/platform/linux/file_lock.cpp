/*
 * Opens or creates a regular file that can be locked against other holders, then read, rewritten
 * and measured through the same descriptor. The lock is a separate, non-blocking step after the
 * open, and the other methods do not check that it is held. read_all, truncate and write share one
 * file position: truncate rewinds it, so truncate followed by write replaces the content.
 */
#include "gridlune/platform/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "gridlune/platform/file.hpp"
#include "gridlune/platform/os_error.hpp"

namespace gridlune::platform {

namespace {
std::unexpected<std::string> os_failure() {
  return std::unexpected(os_error_text(errno));
}
} // namespace

std::expected<LockableFile, std::string> LockableFile::open(const std::filesystem::path& path) {
  // Not following a link and not waiting on a FIFO; only a regular file is kept.
  int fd = -1;
  do {
    // No O_TRUNC: the lock is not held yet, so another holder's content must survive the open.
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ELOOP)
      return std::unexpected(std::string(kIsASymbolicLink));
    return os_failure();
  }
  // The object owns the descriptor from here on, so the early returns below need no close of their
  // own.
  LockableFile file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    return os_failure();
  if (!S_ISREG(st.st_mode))
    return std::unexpected(std::string(kNotARegularFile));
  // A further hard link means that writing here would also change a file known under another name.
  if (st.st_nlink > 1)
    return std::unexpected(std::string(kHasOtherLinks));
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1)
    return os_failure();
  return file;
}

std::expected<void, std::string> LockableFile::try_lock_exclusive() {
  // flock locks belong to the open file description, so a second open of the same file in
  // this process is refused just like another process.
  for (;;) {
    if (::flock(static_cast<int>(handle_.get()), LOCK_EX | LOCK_NB) == 0)
      return {};
    // A lock held elsewhere fails with EWOULDBLOCK and is returned at once as that error's text;
    // only a signal causes another try.
    if (errno != EINTR)
      return os_failure();
  }
}

std::expected<std::uint64_t, std::string> LockableFile::size() const {
  struct stat st {};
  if (::fstat(static_cast<int>(handle_.get()), &st) != 0)
    return os_failure();
  return st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

std::expected<std::string, std::string> LockableFile::read_all(std::size_t max_bytes) {
  const int fd = static_cast<int>(handle_.get());
  // Starts from the beginning wherever earlier calls left the position.
  if (::lseek(fd, 0, SEEK_SET) < 0)
    return os_failure();
  std::string out;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      // out never exceeds max_bytes, so the subtraction cannot wrap. With a limit of 10000, a
      // first read of 8192 leaves 1808: exactly that many more still pass, 1809 fail.
      if (static_cast<std::size_t>(n) > max_bytes - out.size())
        return std::unexpected(std::string(kFileTooLarge));
      out.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0)
      return out;
    if (errno != EINTR)
      return os_failure();
  }
}

std::expected<void, std::string> LockableFile::truncate() {
  const int fd = static_cast<int>(handle_.get());
  int rc = 0;
  do {
    rc = ::ftruncate(fd, 0);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0)
    return os_failure();
  // ftruncate does not move the position; after a read_all the next write would otherwise start
  // past the end and leave zeros before it.
  if (::lseek(fd, 0, SEEK_SET) < 0)
    return os_failure();
  return {};
}

// Writes from the current position until nothing is left. An error midway leaves the bytes already
// written in the file.
std::expected<void, std::string> LockableFile::write(std::string_view bytes) {
  const int fd = static_cast<int>(handle_.get());
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return os_failure();
    }
    // No progress and no error: stopping here avoids an endless loop.
    if (n == 0)
      return std::unexpected(std::string("failed to write whole buffer"));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

} // namespace gridlune::platform
