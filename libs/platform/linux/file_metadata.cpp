/*
 * Answers questions about directory entries and lists or renames them. Sizes, times and types are
 * translated from the system's structures into the platform's own, with times as nanoseconds since
 * the Unix epoch. file_metadata follows symbolic links, while entry_status describes the link
 * itself.
 */
#include "gridlune/platform/file_metadata.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <memory>

#include "gridlune/platform/os_error.hpp"

namespace gridlune::platform {

namespace {

std::unexpected<std::string> os_failure(int code) {
  return std::unexpected(os_error_text(code));
}

// Saturates instead of overflowing. An int64 holds about 9223372036 whole seconds in nanoseconds;
// the limit is one lower, 9223372035, so that adding nsec still fits.
std::int64_t to_ns(std::int64_t sec, std::uint32_t nsec) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 1;
  if (sec > kMax)
    return std::numeric_limits<std::int64_t>::max();
  if (sec < -kMax)
    return std::numeric_limits<std::int64_t>::min();
  return sec * 1'000'000'000 + static_cast<std::int64_t>(nsec);
}

} // namespace

std::expected<FileMetadata, std::string> file_metadata(const std::filesystem::path& path) {
  struct statx st {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) {
    if (errno != ENOSYS)
      return os_failure(errno);
    // Kernels before 4.11: plain stat, no birth time.
    struct stat s {};
    if (::stat(path.c_str(), &s) != 0)
      return os_failure(errno);
    FileMetadata m;
    m.size = static_cast<std::uint64_t>(s.st_size);
    m.modified_ns = to_ns(s.st_mtim.tv_sec, static_cast<std::uint32_t>(s.st_mtim.tv_nsec));
    // Without a birth time the modification time stands in, as it does below.
    m.created_ns = m.modified_ns;
    m.is_directory = S_ISDIR(s.st_mode);
    m.is_regular_file = S_ISREG(s.st_mode);
    return m;
  }
  FileMetadata m;
  m.size = st.stx_size;
  m.modified_ns = to_ns(st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec);
  // The mask tells whether the filesystem really supplied a birth time; the field means nothing
  // without that bit.
  m.created_ns = (st.stx_mask & STATX_BTIME) != 0 ? to_ns(st.stx_btime.tv_sec, st.stx_btime.tv_nsec)
                                                  : m.modified_ns;
  m.is_directory = S_ISDIR(st.stx_mode);
  m.is_regular_file = S_ISREG(st.stx_mode);
  return m;
}

std::expected<EntryStatus, std::string> entry_status(const std::filesystem::path& path) {
  // lstat does not follow a link, so a dangling link is reported as a link and not as missing.
  struct stat s {};
  if (::lstat(path.c_str(), &s) != 0) {
    // A missing entry is an ordinary answer, given as a default EntryStatus; other errors are
    // failures.
    if (errno == ENOENT)
      return EntryStatus{};
    return os_failure(errno);
  }
  EntryStatus e;
  e.kind = S_ISREG(s.st_mode)   ? EntryKind::RegularFile
           : S_ISDIR(s.st_mode) ? EntryKind::Directory
           : S_ISLNK(s.st_mode) ? EntryKind::SymbolicLink
                                : EntryKind::Other;
  e.size = s.st_size > 0 ? static_cast<std::uint64_t>(s.st_size) : 0;
  e.modified_ns = to_ns(s.st_mtim.tv_sec, static_cast<std::uint32_t>(s.st_mtim.tv_nsec));
  // Device and inode number together identify a file: two hard links to it compare equal, and
  // inode numbers alone may repeat across filesystems.
  e.identity[0] = static_cast<std::uint64_t>(s.st_dev);
  e.identity[1] = static_cast<std::uint64_t>(s.st_ino);
  return e;
}

std::expected<void, std::string> rename_replacing(const std::filesystem::path& from,
                                                  const std::filesystem::path& to) {
  // Replaces an existing target in one step, so a reader of that name finds either the old or the
  // new file. It fails when the two paths lie on different filesystems.
  if (std::rename(from.c_str(), to.c_str()) != 0)
    return os_failure(errno);
  return {};
}

std::expected<std::vector<std::filesystem::path>, std::string>
list_directory(const std::filesystem::path& dir) {
  // Closes the directory on every return path.
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), &::closedir);
  if (!d)
    return os_failure(errno);
  std::vector<std::filesystem::path> names;
  for (;;) {
    // readdir returns null both at the end and on error, and leaves errno untouched at the end.
    // Clearing it before each call is what tells the two apart.
    errno = 0;
    const dirent* e = ::readdir(d.get());
    if (e == nullptr) {
      if (errno != 0)
        return os_failure(errno);
      break;
    }
    const std::string_view name(e->d_name);
    if (name == "." || name == "..")
      continue;
    // Bare names without the directory, in whatever order the filesystem gives them.
    names.emplace_back(name);
  }
  return names;
}

} // namespace gridlune::platform
