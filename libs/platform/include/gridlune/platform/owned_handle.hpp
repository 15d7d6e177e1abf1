#pragma once
// One system handle (a file descriptor, a Windows HANDLE, a socket) owned by one object: moving
// passes it on and leaves no handle behind, and the owner closes it once, when it is destroyed
// or given another handle (errors of that close are ignored; an owner that reports them takes
// the handle back with release() and closes it itself). `Traits` says what the handle is:
//
//   struct Traits {
//     using Handle = std::intptr_t;          // a plain value
//     static constexpr Handle kNone = -1;    // no handle
//     static void close(Handle) noexcept;    // closes a handle other than kNone
//   };
//
// The backends (linux/, windows/) define each traits' close.

#include <cstdint>
#include <utility>

namespace gridlune::platform {

template <class Traits> class OwnedHandle {
public:
  using Handle = typename Traits::Handle;

  OwnedHandle() noexcept = default;
  explicit OwnedHandle(Handle handle) noexcept : handle_(handle) {}
  OwnedHandle(OwnedHandle&& other) noexcept : handle_(other.release()) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    if (this != &other)
      reset(other.release());
    return *this;
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() { reset(); }

  Handle get() const noexcept { return handle_; }
  bool is_open() const noexcept { return handle_ != Traits::kNone; }
  // The handle, no longer owned here (none is left behind).
  Handle release() noexcept { return std::exchange(handle_, Traits::kNone); }
  // Closes the handle held, if any, and holds `handle` instead.
  void reset(Handle handle = Traits::kNone) noexcept {
    const Handle old = std::exchange(handle_, handle);
    if (old != Traits::kNone)
      Traits::close(old);
  }

private:
  Handle handle_ = Traits::kNone;
};

// An open file: a descriptor (Linux) or a HANDLE (Windows) held as a number, -1 for none on both
// (INVALID_HANDLE_VALUE); closed with close() or CloseHandle().
struct FileHandleTraits {
  using Handle = std::intptr_t;
  static constexpr Handle kNone = -1;
  static void close(Handle handle) noexcept;
};
using FileHandle = OwnedHandle<FileHandleTraits>;

} // namespace gridlune::platform
