/*
 * An event between processes, made of a 32-bit counter in named shared memory and a futex on that
 * counter. The source creates the object, and each signal adds one and wakes the waiters. A
 * listener maps the object read-only, remembers the last count it saw and reports a signal when
 * the count differs, so several signals between two waits merge into one. The source must exist
 * before a listener can open its name.
 */
#include "gridlune/platform/named_event.hpp"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <ctime>
#include <optional>
#include <utility>

#include "gridlune/platform/owned_handle.hpp"

namespace gridlune::platform {

namespace {

constexpr std::size_t kObjectSize = sizeof(std::uint32_t);

std::string object_name(std::string_view name) {
  return "/" + std::string(name);
}

// The counter read through its object, not the mapping: an object cut short since opening
// gives a short read where the mapping would raise SIGBUS.
std::optional<std::uint32_t> read_counter(int fd) noexcept {
  std::uint32_t v = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, &v, sizeof v, 0);
    if (n < 0 && errno == EINTR)
      continue;
    if (n != static_cast<ssize_t>(sizeof v))
      return std::nullopt;
    // Keeps later reads from moving ahead of the counter read; the other half is the release add
    // in signal.
    std::atomic_thread_fence(std::memory_order_acquire);
    return v;
  }
}

} // namespace

std::expected<NamedEventListener, OsCallError> NamedEventListener::open(std::string_view name) {
  // Never blocks (a FIFO under the name would hold an ordinary open for ever) and never
  // follows a link; what opens must be a plain shared-memory object.
  FileHandle fd(
      ::shm_open(object_name(name).c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0));
  if (!fd.is_open())
    return std::unexpected(OsCallError{"shm_open", errno});
  struct stat st {};
  if (::fstat(static_cast<int>(fd.get()), &st) != 0)
    return std::unexpected(OsCallError{"fstat", errno});
  // Mapping an object shorter than the counter would succeed, but touching it would fault, so the
  // size is checked first.
  if (!S_ISREG(st.st_mode) || st.st_size < static_cast<off_t>(kObjectSize))
    return std::unexpected(OsCallError{"fstat", EINVAL});
  void* p = ::mmap(nullptr, kObjectSize, PROT_READ, MAP_SHARED, static_cast<int>(fd.get()), 0);
  if (p == MAP_FAILED)
    return std::unexpected(OsCallError{"mmap", errno});
  const auto count = read_counter(static_cast<int>(fd.get()));
  // Nothing owns the mapping until it is put into `out`, so it is unmapped by hand. A short read
  // sets no errno, hence the fixed EINVAL.
  if (!count) {
    ::munmap(p, kObjectSize);
    return std::unexpected(OsCallError{"fstat", EINVAL});
  }
  NamedEventListener out;
  out.counter_ = static_cast<const std::uint32_t*>(p);
  out.fd_ = static_cast<int>(fd.release());
  // Signals sent before the open are not reported: opened at count 7, the first wait returns
  // Signalled once the counter has left 7.
  out.seen_ = *count;
  return out;
}

// The moved-from listener is left with null and -1, so its release does nothing and its wait
// returns Failed.
NamedEventListener::NamedEventListener(NamedEventListener&& o) noexcept
    : handle_(std::exchange(o.handle_, nullptr)), counter_(std::exchange(o.counter_, nullptr)),
      fd_(std::exchange(o.fd_, -1)), seen_(o.seen_) {}

NamedEventListener& NamedEventListener::operator=(NamedEventListener&& o) noexcept {
  if (this != &o) {
    release();
    handle_ = std::exchange(o.handle_, nullptr);
    counter_ = std::exchange(o.counter_, nullptr);
    fd_ = std::exchange(o.fd_, -1);
    seen_ = o.seen_;
  }
  return *this;
}

NamedEventListener::~NamedEventListener() {
  release();
}

void NamedEventListener::release() noexcept {
  if (counter_ != nullptr)
    ::munmap(const_cast<std::uint32_t*>(counter_), kObjectSize);
  counter_ = nullptr;
  if (fd_ >= 0)
    ::close(fd_);
  fd_ = -1;
}

// The counter is checked before the time left, so a timeout of 0 polls once and still reports a
// pending signal.
EventWait NamedEventListener::wait(std::uint32_t timeout_ms) {
  if (counter_ == nullptr || fd_ < 0)
    return EventWait::Failed;
  using namespace std::chrono;
  // Fixed once, so that early wakeups and interrupted waits do not lengthen the total.
  const auto deadline = steady_clock::now() + milliseconds(timeout_ms);
  for (;;) {
    const auto read = read_counter(fd_);
    if (!read)
      return EventWait::Failed;
    const std::uint32_t now_count = *read;
    // Tests for a difference, not for a larger value, so wrapping from 4294967295 to 0 still
    // counts. With 5 seen and 8 read, one Signalled is returned and 8 becomes the new mark.
    if (now_count != seen_) {
      seen_ = now_count;
      return EventWait::Signalled;
    }
    const auto left = deadline - steady_clock::now();
    if (left <= nanoseconds::zero())
      return EventWait::TimedOut;
    const auto ns = duration_cast<nanoseconds>(left).count();
    // 1.5 seconds left, for example, becomes 1 second and 500000000 nanoseconds.
    timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    // Shared (not private) futex: the word lives in memory shared between processes. The
    // kernel returns at once when the word no longer holds the count seen.
    const long r = ::syscall(SYS_futex, counter_, FUTEX_WAIT, now_count, &ts, nullptr, 0);
    // These errors only mean that the count moved, a signal handler ran or time ran out; the next
    // pass reads the counter and the clock to decide which result to give.
    if (r != 0 && errno != EAGAIN && errno != EINTR && errno != ETIMEDOUT)
      return EventWait::Failed;
  }
}

// Removes any object already under the name, then insists on a new one. A listener still attached
// to the old object hears nothing from this source and has to open the name again.
std::expected<NamedEventSource, OsCallError> NamedEventSource::create(std::string_view name) {
  const std::string sys = object_name(name);
  ::shm_unlink(sys.c_str());
  FileHandle fd(::shm_open(sys.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd.is_open())
    return std::unexpected(OsCallError{"shm_open", errno});
  // Growing the new, empty object fills it with zeros, so the counter starts at 0.
  if (::ftruncate(static_cast<int>(fd.get()), static_cast<off_t>(kObjectSize)) != 0) {
    // Saved first, because shm_unlink may overwrite errno.
    const int e = errno;
    ::shm_unlink(sys.c_str());
    return std::unexpected(OsCallError{"ftruncate", e});
  }
  void* p = ::mmap(nullptr, kObjectSize, PROT_READ | PROT_WRITE, MAP_SHARED,
                   static_cast<int>(fd.get()), 0);
  if (p == MAP_FAILED) {
    const int e = errno;
    ::shm_unlink(sys.c_str());
    return std::unexpected(OsCallError{"mmap", e});
  }
  NamedEventSource out;
  out.counter_ = static_cast<std::uint32_t*>(p);
  // Kept so that release can remove the name. The descriptor is not kept, as the mapping stays
  // valid without it.
  out.system_name_ = sys;
  return out;
}

// The name is emptied in the moved-from source; otherwise its destructor would unlink the object
// that the new owner still uses.
NamedEventSource::NamedEventSource(NamedEventSource&& o) noexcept
    : handle_(std::exchange(o.handle_, nullptr)), counter_(std::exchange(o.counter_, nullptr)),
      system_name_(std::exchange(o.system_name_, {})) {}

NamedEventSource& NamedEventSource::operator=(NamedEventSource&& o) noexcept {
  if (this != &o) {
    release();
    handle_ = std::exchange(o.handle_, nullptr);
    counter_ = std::exchange(o.counter_, nullptr);
    system_name_ = std::exchange(o.system_name_, {});
  }
  return *this;
}

NamedEventSource::~NamedEventSource() {
  release();
}

// Removes the name, so no new listener can open it; those already attached keep their mapping.
void NamedEventSource::release() noexcept {
  if (counter_ != nullptr)
    ::munmap(counter_, kObjectSize);
  if (!system_name_.empty())
    ::shm_unlink(system_name_.c_str());
  counter_ = nullptr;
  system_name_.clear();
}

void NamedEventSource::signal() noexcept {
  if (counter_ == nullptr)
    return;
  // The add must come before the wake: a listener about to sleep then finds the word changed and
  // does not miss the signal.
  __atomic_add_fetch(counter_, 1, __ATOMIC_RELEASE);
  ::syscall(SYS_futex, counter_, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

} // namespace gridlune::platform
