/*
 * Replaces a file with a new one that only its owner can read or write. The old name is removed
 * first, so neither its mode nor a link under it carries over.
 */
#include "gridlune/platform/owner_only_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "gridlune/platform/os_error.hpp"

namespace gridlune::platform {

std::expected<void, std::string> write_owner_only_file(const std::filesystem::path& path,
                                                       std::string_view bytes) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return std::unexpected(os_error_text(errno));
  int fd = -1;
  do {
    // O_EXCL makes this fail if something took the name since the unlink.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0)
    return std::unexpected(os_error_text(errno));
  // The mode given to open() is narrowed by the umask only; this one is exact.
  int failure = ::fchmod(fd, 0600) == 0 ? 0 : errno;
  std::size_t done = 0;
  while (failure == 0 && done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    // A write of 0 bytes becomes EIO, as retrying it could loop for ever.
    if (n <= 0)
      failure = n < 0 ? errno : EIO;
    else
      done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (failure != 0)
    return std::unexpected(os_error_text(failure));
  return {};
}

} // namespace gridlune::platform
