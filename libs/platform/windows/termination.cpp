/*
 * Hands console control events such as Ctrl+C to one replaceable callback; Windows calls the
 * handler on a separate thread, hence the mutex.
 */
#include "gridlune/platform/termination.hpp"

#include <windows.h>

#include <mutex>
#include <utility>

namespace gridlune::platform {
namespace {

std::mutex g_mutex;
std::function<void()> g_on_request;

BOOL WINAPI console_handler(DWORD) {
  std::function<void()> handler;
  {
    // Copied so that the callback runs without the lock and may itself register another.
    std::lock_guard lock(g_mutex);
    handler = g_on_request;
  }
  if (!handler)
    return FALSE;
  handler();
  return TRUE;
}

} // namespace

void on_termination_request(std::function<void()> on_request) {
  {
    std::lock_guard lock(g_mutex);
    g_on_request = std::move(on_request);
  }
  SetConsoleCtrlHandler(&console_handler, TRUE);
}

} // namespace gridlune::platform
