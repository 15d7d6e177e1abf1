/*
 * Runs a job on a new thread with a stack size chosen by the caller, and blocks until the job has
 * ended. The thread gets only the job's address, which stays valid because the caller joins before
 * returning. If an error is returned, the job has not run.
 */
#include "gridlune/platform/sized_thread.hpp"

#include <pthread.h>

#include <system_error>

#include "gridlune/platform/os_error.hpp"

// POSIX threads on both systems: the MinGW-w64 posix flavour ships winpthreads.
namespace gridlune::platform {
namespace {

void* trampoline(void* arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return nullptr;
}

} // namespace

std::expected<void, std::string> run_on_sized_thread(std::size_t stack_bytes,
                                                     const std::function<void()>& job) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0)
    return std::unexpected(os_error_text(std::error_code(rc, std::generic_category())));
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread{};
  if (rc == 0)
    rc = pthread_create(&thread, &attr, &trampoline,
                        const_cast<std::function<void()>*>(&job)); // NOLINT: read-only use
  // The attributes serve only the creation, so they are released here on success and failure
  // alike.
  pthread_attr_destroy(&attr);
  if (rc != 0)
    return std::unexpected(os_error_text(std::error_code(rc, std::generic_category())));
  pthread_join(thread, nullptr);
  return {};
}

} // namespace gridlune::platform
