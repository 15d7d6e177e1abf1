/*
 * Shares memory between processes through named POSIX objects: an owner creates and maps one for
 * writing, and a view opens it read-only and copies bytes out by system call. The view remembers
 * the device and inode it opened, so it can later tell whether the name leads to a different
 * object. The owner removes the name when it is released. Moving either type empties the source,
 * so a descriptor, mapping or name is given up once.
 */
#include "gridlune/platform/shared_memory.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <utility>

#include "gridlune/platform/owned_handle.hpp"

namespace gridlune::platform {

namespace {

std::string object_name(std::string_view name) {
  return "/" + std::string(name);
}

// Reads errno at the time of the call, so it must come straight after the failing call, before
// anything else can overwrite it.
std::unexpected<OsCallError> failed(const char* operation) {
  return std::unexpected(OsCallError{operation, errno});
}

} // namespace

std::expected<SharedMemoryView, OsCallError> SharedMemoryView::open(std::string_view name) {
  // Never blocks (a FIFO under the name would hold an ordinary open for ever) and never
  // follows a link; what opens must be a plain shared-memory object.
  FileHandle fd(
      ::shm_open(object_name(name).c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0));
  if (!fd.is_open())
    return failed("shm_open");
  struct stat st {};
  if (::fstat(static_cast<int>(fd.get()), &st) != 0)
    return failed("fstat");
  if (!S_ISREG(st.st_mode) || st.st_size < 0)
    return std::unexpected(OsCallError{"fstat", EINVAL});
  SharedMemoryView view;
  view.name_ = object_name(name);
  view.dev_ = static_cast<unsigned long long>(st.st_dev);
  view.inode_ = static_cast<unsigned long long>(st.st_ino);
  view.size_ = static_cast<std::size_t>(st.st_size);
  // The descriptor passes to the view last; until then the early returns leave it with `fd`.
  view.fd_ = static_cast<int>(fd.release());
  return view;
}

bool SharedMemoryView::read(std::size_t offset, std::span<std::byte> out) const noexcept {
  // Comparing against size_ - offset avoids the overflow that offset + out.size() could have. With
  // size 100 and offset 90, a request for 20 bytes fails because 20 > 10. A moved-from view fails
  // on its descriptor of -1.
  if (fd_ < 0 || offset > size_ || out.size() > size_ - offset)
    return false;
  // Read through the object, not a mapping: an object cut short since opening gives a short
  // read here where a mapping would raise SIGBUS.
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n =
        ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Gives nothing for an offset that is not a multiple of 4, even within range, or when the read
// fails. Data read after a successful load is not taken from before it.
std::optional<std::uint32_t> SharedMemoryView::load_u32(std::size_t offset) const noexcept {
  std::uint32_t v = 0;
  if (offset % 4 != 0 || !read(offset, std::as_writable_bytes(std::span(&v, 1))))
    return std::nullopt;
  // The system call orders the load for the processor; this keeps the compiler from moving
  // later copies before it.
  std::atomic_thread_fence(std::memory_order_acquire);
  return v;
}

// Opens the name afresh and compares device and inode with those seen by open(). The view's own
// descriptor keeps the old inode in use, so a recreated object cannot be given the same number in
// the meantime.
bool SharedMemoryView::replaced() const noexcept {
  if (name_.empty())
    return false;
  FileHandle fd(::shm_open(name_.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0));
  if (!fd.is_open())
    return errno != ENOENT; // gone is not replaced; anything else under the name is
  struct stat st {};
  if (::fstat(static_cast<int>(fd.get()), &st) != 0)
    return false;
  return static_cast<unsigned long long>(st.st_dev) != dev_ ||
         static_cast<unsigned long long>(st.st_ino) != inode_;
}

SharedMemoryView::SharedMemoryView(SharedMemoryView&& o) noexcept
    : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)),
      handle_(std::exchange(o.handle_, nullptr)), fd_(std::exchange(o.fd_, -1)),
      name_(std::exchange(o.name_, {})), dev_(o.dev_), inode_(o.inode_) {}

SharedMemoryView& SharedMemoryView::operator=(SharedMemoryView&& o) noexcept {
  // Without this check, self-assignment would close the very descriptor it is about to take over.
  if (this != &o) {
    release();
    data_ = std::exchange(o.data_, nullptr);
    size_ = std::exchange(o.size_, 0);
    handle_ = std::exchange(o.handle_, nullptr);
    fd_ = std::exchange(o.fd_, -1);
    name_ = std::exchange(o.name_, {});
    dev_ = o.dev_;
    inode_ = o.inode_;
  }
  return *this;
}

SharedMemoryView::~SharedMemoryView() {
  release();
}

void SharedMemoryView::release() noexcept {
  if (fd_ >= 0)
    ::close(fd_);
  // Resetting the descriptor makes a second release harmless; otherwise it could close an
  // unrelated file that had been given the same number.
  fd_ = -1;
  data_ = nullptr;
  size_ = 0;
}

// A size of 0 creates the object without mapping it, so data_ stays null. The mapping remains
// valid after the descriptor is closed on return.
std::expected<SharedMemoryOwner, OsCallError> SharedMemoryOwner::create(std::string_view name,
                                                                        std::size_t size) {
  const std::string sys = object_name(name);
  // A creator that crashed leaves its object behind; start a fresh one rather than resizing
  // memory that readers may still have mapped.
  ::shm_unlink(sys.c_str());
  // O_EXCL makes this fail if another process has created the name since the unlink, rather than
  // sharing its object. Mode 0600 limits opening to the same user.
  FileHandle fd(::shm_open(sys.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd.is_open())
    return failed("shm_open");
  SharedMemoryOwner owner;
  // From here on the owner's destructor would unlink the name. The failure paths unlink it
  // themselves and clear this field, so that a second unlink cannot remove an object someone else
  // has just created.
  owner.system_name_ = sys;
  if (::ftruncate(static_cast<int>(fd.get()), static_cast<off_t>(size)) != 0) {
    // Saved first because shm_unlink may overwrite errno.
    const int e = errno;
    ::shm_unlink(sys.c_str());
    owner.system_name_.clear();
    return std::unexpected(OsCallError{"ftruncate", e});
  }
  if (size > 0) {
    void* p =
        ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, static_cast<int>(fd.get()), 0);
    if (p == MAP_FAILED) {
      const int e = errno;
      ::shm_unlink(sys.c_str());
      owner.system_name_.clear();
      return std::unexpected(OsCallError{"mmap", e});
    }
    owner.data_ = static_cast<std::byte*>(p);
    owner.size_ = size;
  }
  return owner;
}

SharedMemoryOwner::SharedMemoryOwner(SharedMemoryOwner&& o) noexcept
    : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)),
      handle_(std::exchange(o.handle_, nullptr)), system_name_(std::move(o.system_name_)) {
  // A moved-from string has no guaranteed content; a name left here would make the source's
  // destructor unlink the object now owned elsewhere.
  o.system_name_.clear();
}

SharedMemoryOwner& SharedMemoryOwner::operator=(SharedMemoryOwner&& o) noexcept {
  if (this != &o) {
    release();
    data_ = std::exchange(o.data_, nullptr);
    size_ = std::exchange(o.size_, 0);
    handle_ = std::exchange(o.handle_, nullptr);
    system_name_ = std::move(o.system_name_);
    o.system_name_.clear();
  }
  return *this;
}

SharedMemoryOwner::~SharedMemoryOwner() {
  release();
}

// Unlinking removes only the name; readers that already have the object open keep it. The size is
// cleared after munmap, which needs it.
void SharedMemoryOwner::release() noexcept {
  if (data_ != nullptr)
    ::munmap(data_, size_);
  if (!system_name_.empty())
    ::shm_unlink(system_name_.c_str());
  data_ = nullptr;
  size_ = 0;
  system_name_.clear();
}

} // namespace gridlune::platform
