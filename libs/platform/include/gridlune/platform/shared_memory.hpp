#pragma once
// Named shared memory between processes of one user session.
//
// A name is a plain base name ("IRSDKMemMapFileName"). Windows: the file mapping
// "Local\<name>" backed by the paging file. Linux: the POSIX shared-memory object "/<name>"
// (/dev/shm/<name>), readable and writable by its owner only. The bytes are the same on both.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "gridlune/platform/os_call_error.hpp"

namespace gridlune::platform {

// A read-only view of a whole named object that another process created. The view stays
// valid while this object lives, even after the creator removed or closed the object.
//
// On Linux the name lies in /dev/shm, where any user may put anything: opening never blocks
// and follows no link (a FIFO, a link, a folder or a device there is refused), and the bytes
// are read through the object rather than a mapping, so an object cut short after opening
// makes a read fail instead of ending the process.
class SharedMemoryView {
public:
  // Failures name the call: Windows "OpenFileMappingW", "MapViewOfFile", "VirtualQuery";
  // Linux "shm_open", "fstat" (EINVAL: not a shared-memory object). An object of size 0 opens
  // as an empty view.
  static std::expected<SharedMemoryView, OsCallError> open(std::string_view name);

  SharedMemoryView(SharedMemoryView&&) noexcept;
  SharedMemoryView& operator=(SharedMemoryView&&) noexcept;
  SharedMemoryView(const SharedMemoryView&) = delete;
  SharedMemoryView& operator=(const SharedMemoryView&) = delete;
  // Unmaps the view, then closes the object.
  ~SharedMemoryView();

  // The size at opening (Windows: the mapped region, rounded up to whole pages).
  std::size_t size() const noexcept { return size_; }
  // Copies `out.size()` bytes from `offset`. False, `out` undefined, when they lie beyond
  // size() or the object no longer holds them (cut short since).
  bool read(std::size_t offset, std::span<std::byte> out) const noexcept;
  // The aligned 32-bit word at `offset`, loaded with acquire ordering: a copy read after it
  // is not moved before it. None as for read().
  std::optional<std::uint32_t> load_u32(std::size_t offset) const noexcept;

  // Whether the name now stands for another object than the one mapped: a creator that
  // started again after a crash made a new one, and the mapped one gets no more writes.
  // Linux compares the object under the name with the mapped one (no object under the name
  // is not a replacement). Windows: never, since the name refers to the mapped object for as
  // long as anyone holds it, so a new creator opens that same object again.
  bool replaced() const noexcept;

private:
  SharedMemoryView() = default;
  void release() noexcept;
  const std::byte* data_ = nullptr; // Windows: the mapped view
  std::size_t size_ = 0;
  void* handle_ = nullptr;     // the Windows mapping handle; unused on Linux
  int fd_ = -1;                // Linux: the open object
  std::string name_;           // Linux: the object's name, to look for a replacement
  unsigned long long dev_ = 0; // Linux: the mapped object's device and inode
  unsigned long long inode_ = 0;
};

// A named object this process creates, mapped read-write, its bytes zeroed. On Linux creating
// replaces an object of the same name that a crashed creator left behind, so readers of the
// old one are never shown a shrunken mapping; destroying the owner removes the name, and
// readers keep what they mapped. On Windows an object that someone still holds is reused (one
// smaller than `size` fails "MapViewOfFile"), and the name lives until its last holder closes
// it.
class SharedMemoryOwner {
public:
  // Failures name the call: Windows "CreateFileMappingW", "MapViewOfFile"; Linux "shm_open",
  // "ftruncate", "mmap". The bytes start zeroed.
  static std::expected<SharedMemoryOwner, OsCallError> create(std::string_view name,
                                                              std::size_t size);

  SharedMemoryOwner(SharedMemoryOwner&&) noexcept;
  SharedMemoryOwner& operator=(SharedMemoryOwner&&) noexcept;
  SharedMemoryOwner(const SharedMemoryOwner&) = delete;
  SharedMemoryOwner& operator=(const SharedMemoryOwner&) = delete;
  ~SharedMemoryOwner();

  std::byte* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }

private:
  SharedMemoryOwner() = default;
  void release() noexcept;
  std::byte* data_ = nullptr;
  std::size_t size_ = 0;
  void* handle_ = nullptr;  // the Windows mapping handle; unused on Linux
  std::string system_name_; // the Linux object name, removed by the destructor
};

} // namespace gridlune::platform
