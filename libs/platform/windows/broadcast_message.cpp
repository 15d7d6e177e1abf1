/*
 * Sends and receives pairs of integers between processes through a registered window message,
 * whose id is the same for all who register the same name. The sender does not wait for receivers
 * to handle the message. A listener runs a thread with a hidden window, whose procedure puts
 * matching messages in a queue guarded by a mutex, and receive takes them out in order of arrival.
 * Creation waits until that thread reports success or failure, and destruction stops and joins it.
 */
#include "gridlune/platform/broadcast_message.hpp"

#include <windows.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "wide.hpp"

namespace gridlune::platform {

std::expected<void, OsCallError> send_broadcast_message(std::string_view name,
                                                        BroadcastMessage message) {
  const UINT id = RegisterWindowMessageW(windows::widen(name).c_str());
  if (id == 0)
    return std::unexpected(OsCallError{"RegisterWindowMessageW", static_cast<int>(GetLastError())});
  if (!SendNotifyMessageW(HWND_BROADCAST, id, static_cast<WPARAM>(message.first),
                          static_cast<LPARAM>(message.second)))
    return std::unexpected(OsCallError{"SendNotifyMessageW", static_cast<int>(GetLastError())});
  return {};
}

// A hidden top-level window (broadcasts never reach message-only windows) on a thread of its
// own that pumps its messages.
struct BroadcastListener::Impl {
  UINT id = 0;
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<BroadcastMessage> queue;
  HWND window = nullptr;
  DWORD thread_id = 0;
  std::thread thread;

  static LRESULT CALLBACK proc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    // Messages that arrive while the window is being created find no pointer yet and get the
    // default handling.
    auto* self = reinterpret_cast<Impl*>(GetWindowLongPtrW(h, GWLP_USERDATA));
    if (self != nullptr && msg == self->id && self->id != 0) {
      {
        std::lock_guard lock(self->mutex);
        self->queue.push_back({static_cast<std::uint64_t>(w), static_cast<std::int64_t>(l)});
      }
      // Notifying after the lock is released lets the woken receiver take the mutex at once.
      self->arrived.notify_all();
      return 0;
    }
    return DefWindowProcW(h, msg, w, l);
  }

  ~Impl() {
    if (thread.joinable()) {
      // WM_QUIT ends the message loop. The join must come before the members are destroyed, since
      // the window procedure uses the queue and the mutex.
      PostThreadMessageW(thread_id, WM_QUIT, 0, 0);
      thread.join();
    }
  }
};

BroadcastListener::BroadcastListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Moving passes on the pointer while the Impl stays at its address, which the thread and the
// window hold.
BroadcastListener::BroadcastListener(BroadcastListener&&) noexcept = default;
BroadcastListener& BroadcastListener::operator=(BroadcastListener&&) noexcept = default;
BroadcastListener::~BroadcastListener() = default;

std::expected<BroadcastListener, OsCallError> BroadcastListener::create(std::string_view name) {
  auto impl = std::make_unique<Impl>();
  impl->id = RegisterWindowMessageW(windows::widen(name).c_str());
  if (impl->id == 0)
    return std::unexpected(OsCallError{"RegisterWindowMessageW", static_cast<int>(GetLastError())});

  std::promise<OsCallError> ready;
  auto ready_future = ready.get_future();
  Impl* raw = impl.get();
  impl->thread = std::thread([raw, &ready] {
    raw->thread_id = GetCurrentThreadId();
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    static const wchar_t* kClass = L"GridluneBroadcastListener";
    WNDCLASSW wc{};
    wc.lpfnWndProc = &Impl::proc;
    wc.hInstance = instance;
    wc.lpszClassName = kClass;
    // The class is registered per process, so a second listener finds it there and uses it.
    if (RegisterClassW(&wc) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      ready.set_value({"RegisterClassW", static_cast<int>(GetLastError())});
      return;
    }
    HWND h = CreateWindowExW(0, kClass, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, instance,
                             nullptr);
    if (h == nullptr) {
      ready.set_value({"CreateWindowExW", static_cast<int>(GetLastError())});
      return;
    }
    SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(raw));
    raw->window = h;
    // The thread's message queue exists now, so a WM_QUIT posted later is not lost.
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    ready.set_value({});
    // GetMessageW returns 0 for WM_QUIT and -1 on failure; both end the loop.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0)
      DispatchMessageW(&msg);
    // Only the thread that created a window can destroy it.
    DestroyWindow(h);
  });
  const OsCallError error = ready_future.get();
  // An empty operation name is the thread's report of success.
  if (!error.operation.empty()) {
    // The thread has given up before its loop; joining it here leaves nothing for the Impl
    // destructor to stop.
    impl->thread.join();
    return std::unexpected(error);
  }
  return BroadcastListener(std::move(impl));
}

std::optional<BroadcastMessage> BroadcastListener::receive(std::chrono::milliseconds timeout) {
  if (!impl_)
    return std::nullopt;
  std::unique_lock lock(impl_->mutex);
  // The condition covers spurious wakeups and returns at once if a message is already queued.
  if (!impl_->arrived.wait_for(lock, timeout, [&] { return !impl_->queue.empty(); }))
    return std::nullopt;
  const BroadcastMessage m = impl_->queue.front();
  impl_->queue.pop_front();
  return m;
}

} // namespace gridlune::platform
