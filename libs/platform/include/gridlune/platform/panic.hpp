#pragma once
// Failures that escape a piece of work: an exception no caller handles. Wherever one happens
// (a thread started with spawn_thread, a job run through run_guarded, or an exception that
// reaches std::terminate) it is described as a PanicInfo and handed, on the failing thread, to
// one process-wide hook. The program chains its crash reporting into that hook; by default the
// hook writes a short report to the standard error stream.
//
// A failure caught by run_guarded ends that piece of work only (a thread started with
// spawn_thread ends, the rest of the process goes on); one that reaches std::terminate ends the
// process after the hook has run.

#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <type_traits>
#include <utility>

namespace gridlune::platform {

// A place in the program's source.
struct SourcePlace {
  std::string file;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

struct PanicInfo {
  // The failure's text: what() of a standard exception, or a thrown string. Absent when the
  // thrown object carries no text.
  std::optional<std::string> message;
  // Where the failure was raised; known for failures raised with panic() only.
  std::optional<SourcePlace> location;
  // The failing thread's name (see current_thread_name); empty for an unnamed thread.
  std::string thread;
  // The call stack (current_backtrace's form): from where the failure was raised for panic()
  // and for failures that reach std::terminate, from where it was caught otherwise.
  std::string backtrace;
};

using PanicHook = std::function<void(const PanicInfo&)>;

// Removes the installed hook and returns it; the default report takes its place (and is what
// this returns when no other hook was installed).
PanicHook take_panic_hook();
// Installs `hook` for the whole process, replacing the installed one.
void set_panic_hook(PanicHook hook);
// The default hook: "thread '<name>' panicked at <file>:<line>:<column>:\n<message>\n" on the
// standard error stream ("<unnamed>" for a thread without a name; no " at ..." without a place).
void default_panic_report(const PanicInfo& info);

// Runs the installed hook with `info` on this thread. An exception escaping the hook is
// swallowed; a failure inside the hook that comes back here on the same thread gets the default
// report only, so a broken hook cannot recurse.
void report_panic(const PanicInfo& info) noexcept;

// The exception raised for a fault the program cannot go on from (a broken invariant): it keeps
// where it was raised and the call stack at that point.
class Panic : public std::exception {
public:
  explicit Panic(std::string message, std::source_location where = std::source_location::current());
  const char* what() const noexcept override { return message_.c_str(); }
  const SourcePlace& location() const noexcept { return location_; }
  const std::string& backtrace() const noexcept { return backtrace_; }

private:
  std::string message_;
  SourcePlace location_;
  std::string backtrace_;
};

// Throws Panic(message, where).
[[noreturn]] void panic(std::string message,
                        std::source_location where = std::source_location::current());

// The PanicInfo of `error` on the calling thread, with the call stack captured now unless the
// error carries its own.
PanicInfo panic_info_of(const std::exception_ptr& error) noexcept;

// Inside a catch block: reports the exception being handled through the hook and returns its
// description.
PanicInfo report_current_exception() noexcept;

// Runs `body`; an exception escaping it is reported through the hook and returned as the
// failure instead of propagating.
template <class F>
auto run_guarded(F&& body) noexcept -> std::expected<std::invoke_result_t<F>, PanicInfo> {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
      std::invoke(std::forward<F>(body));
      return {};
    } else {
      return std::invoke(std::forward<F>(body));
    }
  } catch (...) {
    return std::unexpected(report_current_exception());
  }
}

// Installs a std::terminate handler that first reports the failure through the hook (the
// exception in flight, or a terminate without one), then calls the handler that was installed
// before it. Takes effect once per process; later calls do nothing.
void install_terminate_reporter();

} // namespace gridlune::platform
