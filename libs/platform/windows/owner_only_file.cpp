/*
 * Writes a file whose access list names the current user alone. Any older file is deleted first,
 * then the list is built from the user's SID, and the new file is created with it already in
 * place. The order matters: an existing file would keep its own list, and setting rights after
 * creation would leave a moment with other rights. On failure the old file may be gone and the new
 * one incomplete.
 */
#include "gridlune/platform/owner_only_file.hpp"

#include <windows.h>

#include <sddl.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "gridlune/platform/os_error.hpp"
#include "gridlune/support/propagate.hpp"

namespace gridlune::platform {
namespace {

// The default argument is read at the point of the call. Where cleanup comes in between, pass a
// code saved earlier.
std::unexpected<std::string> os_failure(DWORD code = GetLastError()) {
  return std::unexpected(os_error_text(static_cast<int>(code)));
}

struct LocalFreeDeleter {
  void operator()(void* p) const { LocalFree(p); }
};

// "D:P(A;;FA;;;<the current user's SID>)": full access for the user, nothing inherited, nobody
// else named.
std::expected<std::wstring, std::string> owner_only_descriptor() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
    return os_failure();
  DWORD size = 0;
  // This call only asks for the size and is expected to fail; if size stays 0, the next step
  // counts as failed.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  const BOOL read = size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  // Saved before CloseHandle, which may change the last error.
  const DWORD code = GetLastError();
  CloseHandle(token);
  if (!read)
    return os_failure(code);
  LPWSTR sid = nullptr;
  // The SID lies inside buffer, so buffer has to live until this conversion is done.
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid))
    return os_failure();
  std::wstring sddl = L"D:P(A;;FA;;;" + std::wstring(sid) + L")";
  LocalFree(sid);
  return sddl;
}

} // namespace

std::expected<void, std::string> write_owner_only_file(const std::filesystem::path& path,
                                                       std::string_view bytes) {
  if (!DeleteFileW(path.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
    return os_failure();
  GL_TRY_RETURN(sddl, owner_only_descriptor());
  PSECURITY_DESCRIPTOR raw = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl->c_str(), SDDL_REVISION_1, &raw,
                                                            nullptr))
    return os_failure();
  std::unique_ptr<void, LocalFreeDeleter> descriptor(raw);
  SECURITY_ATTRIBUTES security{};
  security.nLength = sizeof security;
  security.lpSecurityDescriptor = descriptor.get();
  // CREATE_NEW fails if something has appeared at the path since the delete; opening an existing
  // file would ignore the descriptor. Share mode 0 keeps other opens out until the handle is
  // closed.
  const HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, &security, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return os_failure();
  DWORD failure = 0;
  std::size_t done = 0;
  while (failure == 0 && done < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
    DWORD written = 0;
    if (!WriteFile(h, bytes.data() + done, chunk, &written, nullptr) || written == 0)
      failure = GetLastError() != 0 ? GetLastError() : ERROR_WRITE_FAULT;
    done += written;
  }
  CloseHandle(h);
  if (failure != 0)
    return os_failure(failure);
  return {};
}

} // namespace gridlune::platform
