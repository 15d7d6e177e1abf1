/*
 * Turns exceptions and terminations into reports for a replaceable hook. An exception is first
 * described as a PanicInfo, with message, thread name, backtrace and, for a Panic, its source
 * location; report_panic then passes that to the installed hook or the default one. The hook is
 * shared under a mutex, while guards against re-entry are kept per thread. The terminate handler
 * takes the same path before ending the process.
 */
#include "gridlune/platform/panic.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "gridlune/platform/backtrace.hpp"
#include "gridlune/platform/thread.hpp"

namespace gridlune::platform {

namespace {

// The hook is copied out by pointer under the mutex and run outside it, so a hook may itself
// take or replace the hook.
std::mutex hook_mutex;
// Null means that the default report is in use.
std::shared_ptr<const PanicHook> installed_hook;

// Set while this thread runs a hook, so a panic reported from inside the hook goes to the default
// report instead of calling the hook again without end.
thread_local bool reporting = false;

std::terminate_handler previous_terminate = nullptr;

std::shared_ptr<const PanicHook> default_hook() {
  return std::make_shared<const PanicHook>(&default_panic_report);
}

} // namespace

// Hands the hook to the caller and puts the default back in force. A caller that wants to extend a
// hook can take it, wrap it and set the result.
PanicHook take_panic_hook() {
  std::shared_ptr<const PanicHook> taken;
  {
    std::lock_guard lock(hook_mutex);
    taken = std::exchange(installed_hook, nullptr);
  }
  if (!taken)
    return &default_panic_report;
  return *taken;
}

void set_panic_hook(PanicHook hook) {
  // Allocated before locking, so the mutex is not held during the allocation.
  auto next = std::make_shared<const PanicHook>(std::move(hook));
  std::lock_guard lock(hook_mutex);
  installed_hook = std::move(next);
}

void default_panic_report(const PanicInfo& info) {
  std::string text =
      "thread '" + (info.thread.empty() ? std::string("<unnamed>") : info.thread) + "' panicked";
  if (info.location)
    text += " at " + info.location->file + ":" + std::to_string(info.location->line) + ":" +
            std::to_string(info.location->column);
  text += ":\n" + info.message.value_or("non-text exception") + "\n";
  // A single write keeps reports from several threads from mixing within one another.
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void report_panic(const PanicInfo& info) noexcept {
  try {
    if (reporting) {
      default_panic_report(info);
      return;
    }
    reporting = true;
    std::shared_ptr<const PanicHook> hook;
    {
      std::lock_guard lock(hook_mutex);
      hook = installed_hook;
    }
    if (!hook)
      hook = default_hook();
    try {
      (*hook)(info);
    } catch (...) {
      // A failing hook must not turn one report into a second failure.
    }
    reporting = false;
  } catch (...) {
    reporting = false;
  }
}

// The stack is captured at construction, before unwinding takes away the frames that led here.
Panic::Panic(std::string message, std::source_location where)
    : message_(std::move(message)), location_{where.file_name(),
                                              static_cast<std::uint32_t>(where.line()),
                                              static_cast<std::uint32_t>(where.column())},
      backtrace_(current_backtrace(1)) {}

void panic(std::string message, std::source_location where) {
  throw Panic(std::move(message), where);
}

PanicInfo panic_info_of(const std::exception_ptr& error) noexcept {
  PanicInfo info;
  try {
    info.thread = current_thread_name();
    bool own_stack = false;
    try {
      // Rethrowing is the way to learn the type behind an exception_ptr. A type not listed below
      // leaves the message empty, which the default report shows as "non-text exception".
      if (error)
        std::rethrow_exception(error);
    } catch (const Panic& p) {
      info.message = p.what();
      info.location = p.location();
      info.backtrace = p.backtrace();
      own_stack = true;
    } catch (const std::exception& e) {
      info.message = e.what();
    } catch (const std::string& s) {
      info.message = s;
    } catch (const char* s) {
      if (s != nullptr)
        info.message = s;
    } catch (...) {
    }
    // Only a Panic brings the stack of its origin; for other types this is the stack of whoever
    // asks for the description.
    if (!own_stack)
      info.backtrace = current_backtrace(1);
  } catch (...) {
    // Out of memory while describing the failure: report what is known.
  }
  return info;
}

// Meant for use inside a catch handler; elsewhere there is no current exception and the report has
// no message.
PanicInfo report_current_exception() noexcept {
  PanicInfo info = panic_info_of(std::current_exception());
  report_panic(info);
  return info;
}

namespace {

[[noreturn]] void on_terminate() noexcept {
  // If reporting itself ends in terminate on this thread, the second entry skips the report and
  // goes straight on to end the process.
  static thread_local bool terminating = false;
  if (!terminating) {
    terminating = true;
    if (auto error = std::current_exception()) {
      // Nothing has been unwound yet: the stack captured here still holds the throw site.
      report_panic(panic_info_of(error));
    } else {
      PanicInfo info;
      try {
        info.message = "terminate called without an active exception";
        info.thread = current_thread_name();
        info.backtrace = current_backtrace(1);
      } catch (...) {
      }
      report_panic(info);
    }
  }
  if (previous_terminate != nullptr)
    previous_terminate();
  // Reached when there is no previous handler or it returns, since a terminate handler must not
  // return.
  std::abort();
}

} // namespace

void install_terminate_reporter() {
  // Installing twice would store on_terminate as its own predecessor, and it would then call
  // itself without end.
  static std::once_flag once;
  std::call_once(once, [] { previous_terminate = std::set_terminate(&on_terminate); });
}

} // namespace gridlune::platform
