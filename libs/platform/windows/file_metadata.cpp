#include "gridlune/platform/file_metadata.hpp"

#include <windows.h>

#include <limits>

#include "gridlune/platform/os_error.hpp"

namespace gridlune::platform {

namespace {

std::unexpected<std::string> os_failure(DWORD code = GetLastError()) {
  return std::unexpected(os_error_text(static_cast<int>(code)));
}

// FILETIME counts 100 ns intervals since 1601-01-01 UTC.
std::int64_t to_unix_ns(FILETIME t) {
  constexpr std::int64_t kUnixEpoch = 116444736000000000; // 1970-01-01 in FILETIME units
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  if (ticks > static_cast<std::uint64_t>(kMax))
    return kMax;
  const std::int64_t since = static_cast<std::int64_t>(ticks) - kUnixEpoch;
  if (since > kMax / 100)
    return kMax;
  if (since < std::numeric_limits<std::int64_t>::min() / 100)
    return std::numeric_limits<std::int64_t>::min();
  return since * 100;
}

class Handle {
public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (h_ != INVALID_HANDLE_VALUE)
      CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }

private:
  HANDLE h_;
};

class FindHandle {
public:
  explicit FindHandle(HANDLE h) : h_(h) {}
  ~FindHandle() {
    if (h_ != INVALID_HANDLE_VALUE)
      FindClose(h_);
  }
  FindHandle(const FindHandle&) = delete;
  FindHandle& operator=(const FindHandle&) = delete;
  HANDLE get() const { return h_; }

private:
  HANDLE h_;
};

} // namespace

std::expected<FileMetadata, std::string> file_metadata(const std::filesystem::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
    return os_failure();
  FileMetadata m;
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    m.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    m.created_ns = to_unix_ns(data.ftCreationTime);
    m.modified_ns = to_unix_ns(data.ftLastWriteTime);
    m.is_directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    m.is_regular_file =
        (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
    return m;
  }
  // A symbolic link or junction: the attributes above describe the link; follow it.
  const Handle h(CreateFileW(path.c_str(), 0,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (h.get() == INVALID_HANDLE_VALUE)
    return os_failure();
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h.get(), &info))
    return os_failure();
  m.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  m.created_ns = to_unix_ns(info.ftCreationTime);
  m.modified_ns = to_unix_ns(info.ftLastWriteTime);
  m.is_directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  m.is_regular_file =
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
  return m;
}

std::expected<EntryStatus, std::string> entry_status(const std::filesystem::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND)
      return EntryStatus{};
    if (error != ERROR_PATH_NOT_FOUND)
      return os_failure(error);
    // A missing folder on the way is "nothing there"; a file where a folder of the path should
    // be is not, as on other systems.
    for (auto up = path.parent_path(); !up.empty() && up != up.parent_path();
         up = up.parent_path()) {
      const DWORD attributes = GetFileAttributesW(up.c_str());
      if (attributes == INVALID_FILE_ATTRIBUTES)
        continue;
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return os_failure(ERROR_DIRECTORY);
      break;
    }
    return EntryStatus{};
  }
  EntryStatus e;
  const DWORD a = data.dwFileAttributes;
  e.kind = (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? EntryKind::SymbolicLink
           : (a & FILE_ATTRIBUTE_DIRECTORY) != 0   ? EntryKind::Directory
           : (a & FILE_ATTRIBUTE_DEVICE) != 0      ? EntryKind::Other
                                                   : EntryKind::RegularFile;
  e.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  e.modified_ns = to_unix_ns(data.ftLastWriteTime);
  e.identity[0] = (static_cast<std::uint64_t>(data.ftCreationTime.dwHighDateTime) << 32) |
                  data.ftCreationTime.dwLowDateTime;
  return e;
}

std::expected<void, std::string> rename_replacing(const std::filesystem::path& from,
                                                  const std::filesystem::path& to) {
  // A reader that opened the target without FILE_SHARE_DELETE (another program, a virus
  // scanner, the indexer) makes the replace fail with "access denied" or a sharing violation
  // for as long as it holds the file, usually milliseconds: try again for up to about a second.
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING))
      return {};
    const DWORD error = GetLastError();
    if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || attempt == 20)
      return os_failure(error);
    Sleep(attempt < 5 ? 10 : 50);
  }
}

std::expected<std::vector<std::filesystem::path>, std::string>
list_directory(const std::filesystem::path& dir) {
  std::wstring pattern = dir.native();
  if (pattern.empty())
    return os_failure(ERROR_PATH_NOT_FOUND);
  // Searching "<file>\*" fails differently between Windows versions (and Wine); a file is
  // "not a folder" the way the system says it for CreateDirectory and the like.
  const DWORD attributes = GetFileAttributesW(pattern.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return os_failure();
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    return os_failure(ERROR_DIRECTORY);
  if (pattern.back() != L'\\' && pattern.back() != L'/')
    pattern.push_back(L'\\');
  pattern.push_back(L'*');
  WIN32_FIND_DATAW found{};
  const FindHandle find(FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                         FindExSearchNameMatch, nullptr, 0));
  std::vector<std::filesystem::path> names;
  if (find.get() == INVALID_HANDLE_VALUE) {
    // A folder without even "." and ".." (a drive's root) lists nothing.
    if (GetLastError() == ERROR_FILE_NOT_FOUND)
      return names;
    return os_failure();
  }
  do {
    const std::wstring_view name(found.cFileName);
    if (name != L"." && name != L"..")
      names.emplace_back(name);
  } while (FindNextFileW(find.get(), &found));
  if (const DWORD e = GetLastError(); e != ERROR_NO_MORE_FILES)
    return os_failure(e);
  return names;
}

} // namespace gridlune::platform
