/*
 * Starts programs with posix_spawn, either on inherited streams or with standard input and output
 * piped, and tracks each child by pid until it is reaped. In the piped form a reader thread moves
 * the child's output into a line queue shared with the ChildProcess object. Both wait and running
 * can reap the child and cache its exit code, after which the pid is not used again. Destroying or
 * overwriting an object with an unreaped child kills that child and waits for it.
 */
#include "gridlune/platform/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "../child_process_lines.hpp"
#include "gridlune/platform/os_error.hpp"
#include "gridlune/support/propagate.hpp"

extern char** environ;

namespace gridlune::platform {

namespace {

// Spawns with optional file actions; the pid or the system's text.
std::expected<pid_t, std::string> spawn(const std::filesystem::path& program,
                                        const std::vector<std::string>& args,
                                        const posix_spawn_file_actions_t* actions) {
  // argv needs mutable, null-terminated strings, so the arguments are copied. The pointers are
  // taken only once the vector is complete, because its growth would move short strings along with
  // their characters.
  std::vector<std::string> owned;
  owned.push_back(program.string());
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(owned.size() + 1);
  for (auto& a : owned)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // The error is the return value, not errno. The path is used as given, without a PATH search.
  const int rc = posix_spawn(&pid, owned[0].c_str(), actions, nullptr, argv.data(), environ);
  if (rc != 0)
    return std::unexpected(os_error_text(rc));
  return pid;
}

} // namespace

std::expected<ChildProcess, std::string> ChildProcess::start(const std::filesystem::path& program,
                                                             const std::vector<std::string>& args) {
  GL_TRY_RETURN(pid, spawn(program, args, nullptr));
  return ChildProcess(*pid);
}

std::expected<ChildProcess, std::string>
ChildProcess::start_piped(const std::filesystem::path& program,
                          const std::vector<std::string>& args) {
  int in_pipe[2];
  int out_pipe[2];
  // Close-on-exec keeps the pipe ends out of the child; the copies dup2 makes on 0 and 1 do not
  // inherit the flag and stay open there.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0)
    return std::unexpected(os_error_text(errno));
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    const int e = errno;
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    return std::unexpected(os_error_text(e));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  // Once spawned, the child has its own copies, so its ends are closed here. If this process kept
  // the write end of the output pipe, the reader would never see end of file.
  auto pid = spawn(program, args, &actions);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  if (!pid) {
    ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    return std::unexpected(pid.error());
  }
  ChildProcess child(*pid);
  child.input_ = in_pipe[1];
  child.lines_ = std::make_shared<detail::LineQueue>();
  // The thread captures the queue and descriptor by value and not the ChildProcess, which may be
  // moved while it runs.
  child.reader_ = std::thread([lines = child.lines_, fd = out_pipe[0]] {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        break;
      lines->feed(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    lines->feed(nullptr, 0);
  });
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : handle_(other.handle_), reaped_(other.reaped_), exit_code_(other.exit_code_),
      input_(other.input_), lines_(std::move(other.lines_)), reader_(std::move(other.reader_)) {
  // Without a handle the source's release neither kills nor waits for the child that now belongs
  // here.
  other.handle_ = -1;
  other.input_ = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The child held so far is ended before its handle is overwritten.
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
  if (handle_ >= 0 && !reaped_) {
    // Killing first keeps wait from blocking on a child that would run on.
    kill();
    (void)wait();
  }
  handle_ = -1;
  release_pipes();
}

void ChildProcess::kill() noexcept {
  // After reaping, the system may give the pid to another process, so it must not be signalled.
  if (handle_ >= 0 && !reaped_)
    ::kill(static_cast<pid_t>(handle_), SIGKILL);
}

void ChildProcess::terminate() noexcept {
  if (handle_ >= 0 && !reaped_)
    ::kill(static_cast<pid_t>(handle_), SIGTERM);
}

void ChildProcess::close_input() noexcept {
  if (input_ >= 0)
    ::close(static_cast<int>(input_));
  input_ = -1;
}

namespace {
// Follows the shell's convention: exit(3) gives 3, death by SIGKILL (9) gives 128 + 9 = 137.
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
  // A child can be reaped only once; later calls return the cached code.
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
  // WNOHANG returns 0 while the child runs. Finding it ended also reaps it, so the code is kept
  // for a later wait.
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
