#pragma once
// Starting another program and ending it from outside, as tests do with helper programs (a
// second instance, a fake service). Standard streams are inherited.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace gridlune::platform {

class ChildProcess {
public:
  // Starts `program` with `args` (each passed as one argument, quoted as the system needs).
  static std::expected<ChildProcess, std::string> start(const std::filesystem::path& program,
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
  // Waits for the child to end. Its exit code; on Linux a child ended by signal N gives 128 + N.
  std::expected<int, std::string> wait();
  // Whether the child is still running (it is then not reaped).
  bool running();

private:
  explicit ChildProcess(std::intptr_t handle) : handle_(handle) {}
  // Kills and reaps a running child and lets go of it.
  void release() noexcept;
  std::intptr_t handle_ = -1; // pid on Linux, process HANDLE on Windows
  bool reaped_ = false;
  int exit_code_ = 0;
};

} // namespace gridlune::platform
