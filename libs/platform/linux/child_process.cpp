#include "gridlune/platform/child_process.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "gridlune/platform/os_error.hpp"

extern char** environ;

namespace gridlune::platform {

std::expected<ChildProcess, std::string> ChildProcess::start(const std::filesystem::path& program,
                                                             const std::vector<std::string>& args) {
  std::vector<std::string> owned;
  owned.push_back(program.string());
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : owned)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, owned[0].c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0)
    return std::unexpected(os_error_text(rc));
  return ChildProcess(pid);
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
  if (handle_ >= 0 && !reaped_) {
    kill();
    (void)wait();
  }
  handle_ = -1;
}

void ChildProcess::kill() noexcept {
  if (handle_ >= 0 && !reaped_)
    ::kill(static_cast<pid_t>(handle_), SIGKILL);
}

namespace {
int exit_code_of(int status) {
  if (WIFEXITED(status))
    return WEXITSTATUS(status);
  if (WIFSIGNALED(status))
    return 128 + WTERMSIG(status);
  return -1;
}
} // namespace

std::expected<int, std::string> ChildProcess::wait() {
  if (handle_ < 0)
    return std::unexpected(std::string("no child process"));
  while (!reaped_) {
    int status = 0;
    const pid_t got = ::waitpid(static_cast<pid_t>(handle_), &status, 0);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      return std::unexpected(os_error_text(errno));
    }
    reaped_ = true;
    exit_code_ = exit_code_of(status);
  }
  return exit_code_;
}

bool ChildProcess::running() {
  if (handle_ < 0 || reaped_)
    return false;
  int status = 0;
  const pid_t got = ::waitpid(static_cast<pid_t>(handle_), &status, WNOHANG);
  if (got == 0)
    return true;
  if (got > 0) {
    reaped_ = true;
    exit_code_ = exit_code_of(status);
  }
  return false;
}

} // namespace gridlune::platform
