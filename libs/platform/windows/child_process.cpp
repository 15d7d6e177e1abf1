#include "gridlune/platform/child_process.hpp"

#include <windows.h>

#include "gridlune/platform/os_error.hpp"
#include "wide.hpp"

namespace gridlune::platform {

namespace {

HANDLE as_handle(std::intptr_t h) {
  return reinterpret_cast<HANDLE>(h);
}

// One argument quoted the way the C runtime's command-line parser reads it back.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  for (std::size_t i = 0;; ++i) {
    std::size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++i;
      ++backslashes;
    }
    if (i == arg.size()) {
      line.append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
      line += L'"';
    } else {
      line.append(backslashes, L'\\');
      line += arg[i];
    }
  }
  line += L'"';
}

} // namespace

std::expected<ChildProcess, std::string> ChildProcess::start(const std::filesystem::path& program,
                                                             const std::vector<std::string>& args) {
  std::wstring line;
  append_quoted(line, program.wstring());
  for (const auto& a : args) {
    line += L' ';
    append_quoted(line, windows::widen(a));
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &info))
    return std::unexpected(os_error_text(static_cast<int>(GetLastError())));
  CloseHandle(info.hThread);
  return ChildProcess(reinterpret_cast<std::intptr_t>(info.hProcess));
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : handle_(other.handle_), reaped_(other.reaped_), exit_code_(other.exit_code_) {
  other.handle_ = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = other.handle_;
    reaped_ = other.reaped_;
    exit_code_ = other.exit_code_;
    other.handle_ = -1;
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  release();
}

void ChildProcess::release() noexcept {
  if (handle_ == -1)
    return;
  if (!reaped_) {
    kill();
    (void)wait();
  }
  CloseHandle(as_handle(handle_));
  handle_ = -1;
}

void ChildProcess::kill() noexcept {
  if (handle_ != -1 && !reaped_)
    TerminateProcess(as_handle(handle_), 1);
}

std::expected<int, std::string> ChildProcess::wait() {
  if (handle_ == -1)
    return std::unexpected(std::string("no child process"));
  if (!reaped_) {
    if (WaitForSingleObject(as_handle(handle_), INFINITE) != WAIT_OBJECT_0)
      return std::unexpected(os_error_text(static_cast<int>(GetLastError())));
    DWORD code = 0;
    GetExitCodeProcess(as_handle(handle_), &code);
    reaped_ = true;
    exit_code_ = static_cast<int>(code);
  }
  return exit_code_;
}

bool ChildProcess::running() {
  if (handle_ == -1 || reaped_)
    return false;
  if (WaitForSingleObject(as_handle(handle_), 0) == WAIT_TIMEOUT)
    return true;
  (void)wait();
  return false;
}

} // namespace gridlune::platform
