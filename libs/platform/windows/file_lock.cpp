/*
 * Opens or creates a file for reading and writing, takes an exclusive lock on it without waiting,
 * and reads or rewrites its content through one handle. Reading, truncating and writing share that
 * handle's file position: read_all and truncate go back to the start first, while write goes on
 * from wherever the last call left it. Replacing the content therefore takes truncate and then
 * write; a write straight after a complete read_all appends.
 */
#include "gridlune/platform/file_lock.hpp"

#include <windows.h>

#include <algorithm>

#include "gridlune/platform/file.hpp"
#include "gridlune/platform/os_error.hpp"

namespace gridlune::platform {

namespace {
HANDLE as_handle(std::intptr_t h) {
  return reinterpret_cast<HANDLE>(h);
}
std::unexpected<std::string> os_failure() {
  return std::unexpected(os_error_text(static_cast<int>(GetLastError())));
}
} // namespace

std::expected<LockableFile, std::string> LockableFile::open(const std::filesystem::path& path) {
  // A reparse point is opened as itself (never followed) and then refused, like a device name
  // or a file with other names.
  const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_ALWAYS, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return os_failure();
  // From here the object holds the handle, so the refusals below need no CloseHandle of their own.
  LockableFile file(reinterpret_cast<std::intptr_t>(h));
  if (GetFileType(h) != FILE_TYPE_DISK)
    return std::unexpected(std::string(kNotARegularFile));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info))
    return os_failure();
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return std::unexpected(std::string(kIsASymbolicLink));
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return std::unexpected(std::string(kNotARegularFile));
  // With a second hard link, truncating or writing here would also change the file seen under the
  // other name.
  if (info.nNumberOfLinks > 1)
    return std::unexpected(std::string(kHasOtherLinks));
  return file;
}

std::expected<void, std::string> LockableFile::try_lock_exclusive() {
  // The whole file, present and future length: the largest range the call can name. The lock
  // belongs to this handle, so another handle of this process is refused too.
  OVERLAPPED at{};
  // If another handle holds the lock, the call fails at once instead of waiting, and the caller
  // gets that as an error.
  if (!LockFileEx(as_handle(handle_.get()), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                  MAXDWORD, MAXDWORD, &at))
    return os_failure();
  return {};
}

std::expected<std::uint64_t, std::string> LockableFile::size() const {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(as_handle(handle_.get()), &size))
    return os_failure();
  return size.QuadPart > 0 ? static_cast<std::uint64_t>(size.QuadPart) : 0;
}

std::expected<std::string, std::string> LockableFile::read_all(std::size_t max_bytes) {
  const HANDLE h = as_handle(handle_.get());
  LARGE_INTEGER zero{};
  if (!SetFilePointerEx(h, zero, nullptr, FILE_BEGIN))
    return os_failure();
  std::string out;
  char buf[8192];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(h, buf, sizeof buf, &got, nullptr)) {
      if (GetLastError() == ERROR_HANDLE_EOF)
        return out;
      return os_failure();
    }
    if (got == 0)
      return out;
    // Comparing with the room left cannot wrap, as out stays within max_bytes. With a limit of
    // 10000, a first read of 8192 leaves 1808: 1808 more bytes pass, 1809 are refused.
    if (got > max_bytes - out.size())
      return std::unexpected(std::string(kFileTooLarge));
    out.append(buf, got);
  }
}

std::expected<void, std::string> LockableFile::truncate() {
  const HANDLE h = as_handle(handle_.get());
  LARGE_INTEGER zero{};
  if (!SetFilePointerEx(h, zero, nullptr, FILE_BEGIN))
    return os_failure();
  if (!SetEndOfFile(h))
    return os_failure();
  return {};
}

std::expected<void, std::string> LockableFile::write(std::string_view bytes) {
  const HANDLE h = as_handle(handle_.get());
  while (!bytes.empty()) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD put = 0;
    if (!WriteFile(h, bytes.data(), want, &put, nullptr))
      return os_failure();
    // Without this check, a write that succeeds but takes nothing would repeat forever.
    if (put == 0)
      return std::unexpected(std::string("failed to write whole buffer"));
    bytes.remove_prefix(put);
  }
  return {};
}

} // namespace gridlune::platform
