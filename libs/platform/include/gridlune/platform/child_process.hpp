#pragma once
// Starting another program and ending it from outside, as tests and tools do with helper
// programs (a second instance, a fake service, the simulator stand-in). Started with start(),
// the child inherits the standard streams; with start_piped(), its standard input and output
// are pipes to this process (standard error is still inherited).

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace gridlune::platform {

namespace detail {
struct LineQueue;
}

class ChildProcess {
public:
  // Starts `program` with `args` (each passed as one argument, quoted as the system needs).
  static std::expected<ChildProcess, std::string> start(const std::filesystem::path& program,
                                                        const std::vector<std::string>& args);
  // The same with the child's standard input and output connected to this process.
  static std::expected<ChildProcess, std::string> start_piped(const std::filesystem::path& program,
                                                              const std::vector<std::string>& args);

  ChildProcess(ChildProcess&&) noexcept;
  ChildProcess& operator=(ChildProcess&&) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // A child still running is killed and waited for.
  ~ChildProcess();

  // Ends the child at once, the way the system ends a process from outside (SIGKILL,
  // TerminateProcess): it runs no code of its own on the way out.
  void kill() noexcept;
  // Asks the child to stop: SIGTERM on Linux; Windows has no such request and ends it at once
  // (TerminateProcess, exit code 1).
  void terminate() noexcept;
  // Waits for the child to end. Its exit code; on Linux a child ended by signal N gives 128 + N.
  std::expected<int, std::string> wait();
  // The exit code once the child has ended within `timeout`; nothing while it still runs.
  std::optional<int> wait_for(std::chrono::milliseconds timeout);
  // Whether the child is still running (it is then not reaped).
  bool running();

  // Piped children only. The next line the child wrote, without its "\n" or "\r\n"; nothing at
  // the end of its output or when no whole line came within `timeout`.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);
  // Closes the child's standard input (it reads the end of its input).
  void close_input() noexcept;

private:
  explicit ChildProcess(std::intptr_t handle) : handle_(handle) {}
  // Kills and reaps a running child and lets go of it.
  void release() noexcept;
  // Lets go of the pipes: the input is closed, the output's reader thread joined (or, when a
  // grandchild still holds the pipe, left to end by itself).
  void release_pipes() noexcept;
  std::intptr_t handle_ = -1; // pid on Linux, process HANDLE on Windows
  bool reaped_ = false;
  int exit_code_ = 0;
  std::intptr_t input_ = -1; // write end of the child's standard input, when piped
  std::shared_ptr<detail::LineQueue> lines_;
  std::thread reader_;
};

} // namespace gridlune::platform
