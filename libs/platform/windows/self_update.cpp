// Self-update on Windows: the verified installer is started and the program makes way for it;
// restart by starting a new process.
#include <windows.h>

#include "command_line.hpp"
#include "gridlune/platform/os_error.hpp"
#include "gridlune/platform/replace_file.hpp"
#include "gridlune/platform/self_update.hpp"
#include "gridlune/platform/uuid.hpp"
#include "gridlune/support/propagate.hpp"

namespace gridlune::platform {

namespace {

// Starts `program` detached from this process (it outlives it).
std::expected<void, std::string> start_detached(const std::filesystem::path& program,
                                                const std::vector<std::string>& args) {
  // CreateProcessW may write to the command line it is given, so it needs a modifiable buffer.
  std::wstring line = windows::command_line(program, args);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // The new process inherits no handles, is not attached to our console, and has its own process
  // group, so a Ctrl+C meant for us does not reach it.
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE,
                      DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup,
                      &info))
    return std::unexpected(os_error_text(static_cast<int>(GetLastError())));
  // Closing these handles does not end the new process; keeping them would only leak them.
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return {};
}

} // namespace

std::expected<std::vector<std::uint8_t>, std::string>
file_from_tar_gz(std::span<const std::uint8_t>, std::string_view, std::uint64_t) {
  return std::unexpected(std::string("tar.gz packages are not installed on this system"));
}

std::string_view update_target() noexcept {
  return "windows";
}

std::string_view update_arch() noexcept {
  return "x86_64";
}

std::expected<std::filesystem::path, std::string> current_executable() {
  // 32768 characters hold the longest path Windows supports. A path that does not fit makes the
  // call return the buffer size, so the check below also catches a cut-off path.
  std::wstring buf(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  if (n == 0 || n >= buf.size())
    return std::unexpected(os_error_text(static_cast<int>(GetLastError())));
  buf.resize(n);
  return std::filesystem::path(buf);
}

// Runs the package bytes as an installer, so they must have been verified before this call. The
// path parameter is not used here. This function does not end the program: ExitNow tells the
// caller to do so.
std::expected<UpdateInstalled, std::string>
install_update_package(std::span<const std::uint8_t> package, const std::filesystem::path&,
                       const std::vector<std::string>& installer_args) {
  std::error_code ec;
  const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  if (ec)
    return std::unexpected(os_error_text(ec));
  // A new UUID for each attempt keeps it clear of folders left by earlier ones, whose installer
  // may still be running.
  const std::filesystem::path folder = temp / ("gridlune-update-" + new_uuid_v4());
  if (!std::filesystem::create_directory(folder, ec))
    return std::unexpected(os_error_text(ec));
  const std::filesystem::path installer = folder / "gridlune-pc-setup.exe";
  GL_TRY_RETURN(written,
                write_new_file(
                    installer,
                    std::string_view(reinterpret_cast<const char*>(package.data()), package.size()),
                    FileAccess::Default));
  GL_RETURN_IF_ERROR(start_detached(installer, installer_args));
  return UpdateInstalled::ExitNow;
}

// Returns only if the start failed. On success the process ends at once without unwinding the
// stack, so destructors of the callers' locals do not run; anything to be saved must be saved
// before.
std::expected<void, std::string> restart_program(const std::filesystem::path& executable,
                                                 const std::vector<std::string>& args) {
  if (auto started = start_detached(executable, args); !started)
    return started;
  ExitProcess(0);
}

} // namespace gridlune::platform
