#include "gridlune/platform/file.hpp"

#include <windows.h>

#include <algorithm>

#include "gridlune/platform/os_error.hpp"
#include "gridlune/support/propagate.hpp"

namespace gridlune::platform {

namespace {
HANDLE as_handle(std::intptr_t h) {
  return reinterpret_cast<HANDLE>(h);
}
std::unexpected<std::string> os_failure() {
  return std::unexpected(os_error_text(static_cast<int>(GetLastError())));
}
} // namespace

std::expected<ReadFile, std::string> ReadFile::open(const std::filesystem::path& path,
                                                    LinkPolicy links) {
  // Others may keep writing, renaming or deleting the file while we read it (the simulator
  // writes telemetry while the program lists it). A directory fails here with the system's
  // "access denied", as the system reports it for any program.
  const HANDLE h = CreateFileW(
      path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING,
      links == LinkPolicy::Refuse ? FILE_FLAG_OPEN_REPARSE_POINT : FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return os_failure();
  if (links == LinkPolicy::Refuse) {
    // Opened as itself, a link (or junction, or any other reparse point) is refused here.
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) {
      const auto failure = os_failure();
      CloseHandle(h);
      return failure;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      CloseHandle(h);
      return std::unexpected(std::string(kIsASymbolicLink));
    }
  }
  // A device or pipe name (NUL, CON, \\.\pipe\...) opens a handle that is not a file.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return std::unexpected(std::string(kNotARegularFile));
  }
  return ReadFile(reinterpret_cast<std::intptr_t>(h));
}

void FileHandleTraits::close(Handle handle) noexcept {
  CloseHandle(as_handle(handle));
}

std::expected<std::uint64_t, std::string> ReadFile::size() const {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(as_handle(handle_.get()), &size))
    return os_failure();
  return static_cast<std::uint64_t>(size.QuadPart);
}

std::expected<std::size_t, std::string> ReadFile::read_at(std::uint64_t offset,
                                                          std::span<std::uint8_t> out) const {
  if (out.empty())
    return 0;
  if (offset > static_cast<std::uint64_t>(INT64_MAX))
    return 0;
  // One call reads at most what a DWORD counts; callers loop for more.
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(out.size(), 1u << 30));
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  if (!::ReadFile(as_handle(handle_.get()), out.data(), want, &got, &at)) {
    if (GetLastError() == ERROR_HANDLE_EOF)
      return 0;
    return os_failure();
  }
  return static_cast<std::size_t>(got);
}

std::expected<void, std::string> ReadFile::read_exact_at(std::uint64_t offset,
                                                         std::span<std::uint8_t> out) const {
  std::size_t done = 0;
  while (done < out.size()) {
    GL_TRY_RETURN(n, read_at(offset + done, out.subspan(done)));
    if (*n == 0)
      return std::unexpected(std::string("failed to fill whole buffer"));
    done += *n;
  }
  return {};
}

} // namespace gridlune::platform
