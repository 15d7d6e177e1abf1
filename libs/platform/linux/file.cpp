/*
 * Opens regular files for reading and reads them by offset. The open checks the type on the
 * descriptor itself, and reads then use pread, which neither uses nor moves the file position, so
 * reads at different offsets do not disturb each other. Failures come back as text.
 */
#include "gridlune/platform/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "gridlune/platform/os_error.hpp"
#include "gridlune/support/propagate.hpp"

namespace gridlune::platform {

namespace {
std::unexpected<std::string> os_failure() {
  return std::unexpected(os_error_text(errno));
}
} // namespace

std::expected<ReadFile, std::string> ReadFile::open(const std::filesystem::path& path,
                                                    LinkPolicy links) {
  // Non-blocking, so that a FIFO (or a device) under a telemetry name cannot hold the open
  // until a writer comes; only a regular file is kept, and it is read blocking as usual.
  int fd = -1;
  do {
    fd = ::open(path.c_str(),
                O_RDONLY | O_CLOEXEC | O_NONBLOCK | (links == LinkPolicy::Refuse ? O_NOFOLLOW : 0));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // With O_NOFOLLOW, ELOOP is how Linux reports a link as the last path component.
    if (errno == ELOOP && links == LinkPolicy::Refuse)
      return std::unexpected(std::string(kIsASymbolicLink));
    return os_failure();
  }
  struct stat st {};
  // Asking the descriptor rather than the path guarantees that the file checked is the file read,
  // even if the name is replaced meanwhile.
  if (::fstat(fd, &st) != 0) {
    // close may change errno, so the code is saved first.
    const int code = errno;
    ::close(fd);
    return std::unexpected(os_error_text(code));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    if (S_ISDIR(st.st_mode))
      return std::unexpected(os_error_text(EISDIR));
    return std::unexpected(std::string(kNotARegularFile));
  }
  // Clears only O_NONBLOCK and keeps the other status flags.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
    const int code = errno;
    ::close(fd);
    return std::unexpected(os_error_text(code));
  }
  return ReadFile(fd);
}

void FileHandleTraits::close(Handle handle) noexcept {
  ::close(static_cast<int>(handle));
}

std::expected<std::uint64_t, std::string> ReadFile::size() const {
  struct stat st {};
  if (::fstat(static_cast<int>(handle_.get()), &st) != 0)
    return os_failure();
  return static_cast<std::uint64_t>(st.st_size);
}

// May return fewer bytes than asked; 0 for a non-empty buffer means the end of the file.
std::expected<std::size_t, std::string> ReadFile::read_at(std::uint64_t offset,
                                                          std::span<std::uint8_t> out) const {
  // A larger offset would turn negative in the cast to off_t. No file reaches that far, so it
  // reads as the end.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
    return 0;
  for (;;) {
    const ssize_t n = ::pread(static_cast<int>(handle_.get()), out.data(), out.size(),
                              static_cast<off_t>(offset));
    if (n >= 0)
      return static_cast<std::size_t>(n);
    if (errno != EINTR)
      return os_failure();
  }
}

std::expected<void, std::string> ReadFile::read_exact_at(std::uint64_t offset,
                                                         std::span<std::uint8_t> out) const {
  std::size_t done = 0;
  while (done < out.size()) {
    // For 10 bytes at offset 100, a first read of 6 is followed by one for 4 bytes at 106.
    GL_TRY_RETURN(n, read_at(offset + done, out.subspan(done)));
    // End of file before the buffer is full; without this check the loop would not end.
    if (*n == 0)
      return std::unexpected(std::string("failed to fill whole buffer"));
    done += *n;
  }
  return {};
}

} // namespace gridlune::platform
