#include "gridlune/platform/file_lock.hpp"

#include <windows.h>

#include <algorithm>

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
  const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return os_failure();
  return LockableFile(reinterpret_cast<std::intptr_t>(h));
}

LockableFile::LockableFile(LockableFile&& other) noexcept : handle_(other.handle_) {
  other.handle_ = -1;
}

LockableFile& LockableFile::operator=(LockableFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

LockableFile::~LockableFile() {
  close();
}

void LockableFile::close() noexcept {
  if (handle_ != -1)
    CloseHandle(as_handle(handle_));
  handle_ = -1;
}

std::expected<void, std::string> LockableFile::try_lock_exclusive() {
  // The whole file, present and future length: the largest range the call can name. The lock
  // belongs to this handle, so another handle of this process is refused too.
  OVERLAPPED at{};
  if (!LockFileEx(as_handle(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                  MAXDWORD, MAXDWORD, &at))
    return os_failure();
  return {};
}

std::expected<std::string, std::string> LockableFile::read_all() {
  const HANDLE h = as_handle(handle_);
  LARGE_INTEGER zero{};
  if (!SetFilePointerEx(h, zero, nullptr, FILE_BEGIN))
    return os_failure();
  std::string out;
  char buf[8192];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(h, buf, sizeof buf, &got, nullptr)) {
      if (GetLastError() == ERROR_HANDLE_EOF)
        return out;
      return os_failure();
    }
    if (got == 0)
      return out;
    out.append(buf, got);
  }
}

std::expected<void, std::string> LockableFile::truncate() {
  const HANDLE h = as_handle(handle_);
  LARGE_INTEGER zero{};
  if (!SetFilePointerEx(h, zero, nullptr, FILE_BEGIN))
    return os_failure();
  if (!SetEndOfFile(h))
    return os_failure();
  return {};
}

std::expected<void, std::string> LockableFile::write(std::string_view bytes) {
  const HANDLE h = as_handle(handle_);
  while (!bytes.empty()) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD put = 0;
    if (!WriteFile(h, bytes.data(), want, &put, nullptr))
      return os_failure();
    if (put == 0)
      return std::unexpected(std::string("failed to write whole buffer"));
    bytes.remove_prefix(put);
  }
  return {};
}

} // namespace gridlune::platform
