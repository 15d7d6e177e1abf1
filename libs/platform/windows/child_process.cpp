/*
 * Starts a child process, plain or with its standard input and output piped, and owns it until it
 * has ended. A piped child also has a reader thread that feeds its output to a shared line queue.
 * The exit code is collected once by wait and kept, so later calls need not ask the system.
 * Destroying or overwriting the object kills a child that has not been reaped; -1 marks a handle
 * that is not held.
 */
#include "gridlune/platform/child_process.hpp"

#include <windows.h>

#include "../child_process_lines.hpp"
#include "command_line.hpp"
#include "gridlune/platform/os_error.hpp"

namespace gridlune::platform {

namespace {

HANDLE as_handle(std::intptr_t h) {
  return reinterpret_cast<HANDLE>(h);
}

} // namespace

std::expected<ChildProcess, std::string> ChildProcess::start(const std::filesystem::path& program,
                                                             const std::vector<std::string>& args) {
  // CreateProcessW may write to the command line, so it needs this modifiable buffer.
  std::wstring line = windows::command_line(program, args);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &info))
    return std::unexpected(os_error_text(static_cast<int>(GetLastError())));
  // Closing the handle of the main thread does not affect the running child.
  CloseHandle(info.hThread);
  return ChildProcess(reinterpret_cast<std::intptr_t>(info.hProcess));
}

std::expected<ChildProcess, std::string>
ChildProcess::start_piped(const std::filesystem::path& program,
                          const std::vector<std::string>& args) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE in_read = nullptr, in_write = nullptr, out_read = nullptr, out_write = nullptr;
  if (!CreatePipe(&in_read, &in_write, &inherit, 0))
    return std::unexpected(os_error_text(static_cast<int>(GetLastError())));
  if (!CreatePipe(&out_read, &out_write, &inherit, 0)) {
    // The error is read first because CloseHandle may overwrite it.
    const DWORD e = GetLastError();
    CloseHandle(in_read);
    CloseHandle(in_write);
    return std::unexpected(os_error_text(static_cast<int>(e)));
  }
  // Only the child's ends are inherited.
  SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
  // A child that inherited in_write would hold its own input open and never see its end.
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  // Standard error is not piped: the child gets an inheritable duplicate of ours, or null if we
  // have none.
  HANDLE err = nullptr;
  const HANDLE own_err = GetStdHandle(STD_ERROR_HANDLE);
  if (own_err != nullptr && own_err != INVALID_HANDLE_VALUE)
    DuplicateHandle(GetCurrentProcess(), own_err, GetCurrentProcess(), &err, 0, TRUE,
                    DUPLICATE_SAME_ACCESS);
  std::wstring line = windows::command_line(program, args);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in_read;
  startup.hStdOutput = out_write;
  startup.hStdError = err;
  PROCESS_INFORMATION info{};
  const BOOL ok = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                 nullptr, &startup, &info);
  const DWORD why = GetLastError();
  // Our copies of the child's ends must go. While out_write stayed open here, the reader would
  // never see the end of the output.
  CloseHandle(in_read);
  CloseHandle(out_write);
  if (err != nullptr)
    CloseHandle(err);
  if (!ok) {
    CloseHandle(in_write);
    CloseHandle(out_read);
    return std::unexpected(os_error_text(static_cast<int>(why)));
  }
  CloseHandle(info.hThread);
  ChildProcess child(reinterpret_cast<std::intptr_t>(info.hProcess));
  child.input_ = reinterpret_cast<std::intptr_t>(in_write);
  child.lines_ = std::make_shared<detail::LineQueue>();
  // The thread shares the queue and owns out_read, but holds no pointer to the child object, which
  // can therefore be moved while the thread runs.
  child.reader_ = std::thread([lines = child.lines_, out_read] {
    char buf[4096];
    DWORD n = 0;
    // Once the last write end is closed and the pipe is drained, ReadFile fails and the loop ends.
    while (ReadFile(out_read, buf, sizeof buf, &n, nullptr) && n > 0)
      lines->feed(buf, n);
    CloseHandle(out_read);
    lines->feed(nullptr, 0);
  });
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : handle_(other.handle_), reaped_(other.reaped_), exit_code_(other.exit_code_),
      input_(other.input_), lines_(std::move(other.lines_)), reader_(std::move(other.reader_)) {
  // The source gives up both handles, so its destructor neither kills the child nor closes them.
  other.handle_ = -1;
  other.input_ = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The child held so far is ended before its handle is overwritten; the check above keeps
    // self-assignment from killing the child.
    release();
    handle_ = other.handle_;
    reaped_ = other.reaped_;
    exit_code_ = other.exit_code_;
    input_ = other.input_;
    lines_ = std::move(other.lines_);
    reader_ = std::move(other.reader_);
    other.handle_ = -1;
    other.input_ = -1;
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  release();
}

void ChildProcess::release() noexcept {
  if (handle_ != -1) {
    if (!reaped_) {
      // TerminateProcess only starts the termination, so the wait makes sure the process is gone
      // before its handle is closed.
      kill();
      (void)wait();
    }
    CloseHandle(as_handle(handle_));
    handle_ = -1;
  }
  release_pipes();
}

void ChildProcess::kill() noexcept {
  // A child ended this way reports exit code 1.
  if (handle_ != -1 && !reaped_)
    TerminateProcess(as_handle(handle_), 1);
}

void ChildProcess::terminate() noexcept {
  // This is as abrupt as kill: the child gets no chance to clean up.
  kill();
}

void ChildProcess::close_input() noexcept {
  // Closing the write end gives the child end of file on its input; a second call does nothing.
  if (input_ != -1)
    CloseHandle(as_handle(input_));
  input_ = -1;
}

std::expected<int, std::string> ChildProcess::wait() {
  if (handle_ == -1)
    return std::unexpected(std::string("no child process"));
  if (!reaped_) {
    // A failed wait leaves reaped_ false, so a later call tries again.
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
  // A zero timeout only polls. When the process has ended, the wait below returns at once and
  // stores the exit code.
  if (WaitForSingleObject(as_handle(handle_), 0) == WAIT_TIMEOUT)
    return true;
  (void)wait();
  return false;
}

} // namespace gridlune::platform
