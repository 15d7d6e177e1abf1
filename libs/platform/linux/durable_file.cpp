// Durable whole-file writes: exclusive creation with the requested permissions, fsync.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "gridlune/platform/os_error.hpp"
#include "gridlune/platform/replace_file.hpp"

namespace gridlune::platform {

namespace {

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

int open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd = -1;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

} // namespace

std::expected<void, std::string> write_new_file(const std::filesystem::path& path,
                                                std::string_view bytes, FileAccess access) {
  const mode_t mode = access == FileAccess::OwnerOnly ? 0600 : 0666;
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
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0)
    return failure();
  if (!fd.close())
    return failure();
  return {};
}

std::expected<void, std::string> sync_file(const std::filesystem::path& path) {
  Fd fd(open_retrying(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0 || ::fsync(fd.get()) != 0)
    return failure();
  return {};
}

void sync_directory(const std::filesystem::path& dir) noexcept {
  const std::filesystem::path where = dir.empty() ? std::filesystem::path(".") : dir;
  Fd fd(open_retrying(where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0)
    (void)::fsync(fd.get());
}

} // namespace gridlune::platform
