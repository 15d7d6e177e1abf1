// Durable whole-file writes: exclusive creation, FlushFileBuffers; files created new and
// written front to back.
#include <windows.h>

#include <algorithm>
#include <utility>

#include "gridlune/platform/os_error.hpp"
#include "gridlune/platform/replace_file.hpp"

namespace gridlune::platform {

namespace {

HANDLE as_handle(std::intptr_t h) {
  return reinterpret_cast<HANDLE>(h);
}

// A handle CreateFileW made (INVALID_HANDLE_VALUE, -1, when it failed).
FileHandle created(HANDLE h) {
  return FileHandle(reinterpret_cast<std::intptr_t>(h));
}

std::unexpected<std::string> failure() {
  return std::unexpected(os_error_text(static_cast<int>(GetLastError())));
}

} // namespace

std::expected<void, std::string> write_new_file(const std::filesystem::path& path,
                                                std::string_view bytes, FileAccess) {
  // The file inherits the folder's permissions; under the user's profile only the user (and
  // the system's administrators) can read it, which is what OwnerOnly asks for.
  const FileHandle file = created(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.is_open())
    return failure();
  std::size_t done = 0;
  while (done < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(as_handle(file.get()), bytes.data() + done, chunk, &written, nullptr))
      return failure();
    done += written;
  }
  if (!FlushFileBuffers(as_handle(file.get())))
    return failure();
  return {};
}

std::expected<void, std::string> sync_file(const std::filesystem::path& path) {
  const FileHandle file = created(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.is_open() || !FlushFileBuffers(as_handle(file.get())))
    return failure();
  return {};
}

void sync_directory(const std::filesystem::path&) noexcept {
  // NTFS journals the rename itself; Windows has no flush for a folder's entries.
}

// Files created new and written front to back.

namespace {
std::unexpected<std::string> os_failure() {
  return std::unexpected(os_error_text(static_cast<int>(GetLastError())));
}
} // namespace

std::expected<NewFile, std::string> NewFile::create(const std::filesystem::path& path) {
  // Readers (an uploader) may open a segment while it is written.
  const HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return os_failure();
  return NewFile(reinterpret_cast<std::intptr_t>(h));
}

std::expected<void, std::string> NewFile::write_all(std::span<const std::uint8_t> bytes) {
  if (!handle_.is_open()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return os_failure();
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD n = 0;
    if (!WriteFile(as_handle(handle_.get()), bytes.data() + done, chunk, &n, nullptr))
      return os_failure();
    done += n;
  }
  return {};
}

std::expected<void, std::string> NewFile::write_at(std::uint64_t offset,
                                                   std::span<const std::uint8_t> bytes) {
  if (!handle_.is_open()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return os_failure();
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    const std::uint64_t at = offset + done;
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD n = 0;
    if (!WriteFile(as_handle(handle_.get()), bytes.data() + done, chunk, &n, &where))
      return os_failure();
    done += n;
  }
  return {};
}

std::expected<void, std::string> NewFile::truncate(std::uint64_t size) {
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(size);
  if (!SetFilePointerEx(as_handle(handle_.get()), at, nullptr, FILE_BEGIN) ||
      !SetEndOfFile(as_handle(handle_.get())))
    return os_failure();
  return {};
}

std::expected<void, std::string> NewFile::start_writeback(std::uint64_t, std::uint64_t) {
  // The system has no request to start writing a range without waiting for it; its lazy writer
  // already writes dirty pages within seconds, and the final flush does the rest.
  if (!handle_.is_open()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return os_failure();
  }
  return {};
}

std::expected<void, std::string> NewFile::close() {
  if (!handle_.is_open())
    return {};
  if (!CloseHandle(as_handle(handle_.release())))
    return os_failure();
  return {};
}

} // namespace gridlune::platform
