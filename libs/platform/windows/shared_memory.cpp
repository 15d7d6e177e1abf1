/*
 * Shares memory between processes by name, through file mappings backed by the page file. The
 * owner creates a section and maps it for writing; the view opens an existing one read-only and
 * copies out bytes or single 32-bit words within its bounds. Each object owns a handle and a
 * mapped view and gives up both on release. The system keeps the section until its last handle and
 * view are gone, so a reader can outlast the creator.
 */
#include "gridlune/platform/shared_memory.hpp"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "wide.hpp"

namespace gridlune::platform {

namespace {

std::wstring object_name(std::string_view name) {
  return L"Local\\" + windows::widen(name);
}

// Reads the last error, so it has to run before any cleanup; the callers below build the error
// first and unmap or close afterwards.
std::unexpected<OsCallError> failed(const char* operation) {
  return std::unexpected(OsCallError{operation, static_cast<int>(GetLastError())});
}

} // namespace

std::expected<SharedMemoryView, OsCallError> SharedMemoryView::open(std::string_view name) {
  HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, object_name(name).c_str());
  if (mapping == nullptr)
    return failed("OpenFileMappingW");
  void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  if (view == nullptr) {
    auto e = failed("MapViewOfFile");
    CloseHandle(mapping);
    return e;
  }
  // The size comes from the mapped region, which is counted in whole pages: a section created with
  // 100 bytes shows as 4096 where pages are 4 KiB. So size_ can exceed what the owner asked for.
  MEMORY_BASIC_INFORMATION info{};
  if (VirtualQuery(view, &info, sizeof info) == 0) {
    auto e = failed("VirtualQuery");
    UnmapViewOfFile(view);
    CloseHandle(mapping);
    return e;
  }
  SharedMemoryView out;
  out.data_ = static_cast<const std::byte*>(view);
  out.size_ = info.RegionSize;
  out.handle_ = mapping;
  return out;
}

// The copy takes no lock, so a write by the owner at the same moment can leave a mix of old and
// new bytes in out.
bool SharedMemoryView::read(std::size_t offset, std::span<std::byte> out) const noexcept {
  // A section never shrinks while it is mapped: the bytes within the size are always there.
  if (data_ == nullptr || offset > size_ || out.size() > size_ - offset)
    return false;
  // memcpy must not be given a null pointer, even for zero bytes, and an empty span may hold one.
  if (!out.empty())
    std::memcpy(out.data(), data_ + offset, out.size());
  return true;
}

std::optional<std::uint32_t> SharedMemoryView::load_u32(std::size_t offset) const noexcept {
  // Views start on an address aligned far beyond 4 bytes, so a multiple of 4 as offset is enough
  // for an atomic load. The subtraction cannot wrap, because offset is compared with size_ first.
  if (data_ == nullptr || offset % 4 != 0 || offset > size_ || size_ - offset < 4)
    return std::nullopt;
  // Acquire pairs with a release store in the writer: whoever sees the new value also sees what
  // was written before it.
  return __atomic_load_n(reinterpret_cast<const std::uint32_t*>(data_ + offset), __ATOMIC_ACQUIRE);
}

// While this object holds its handle, the name stays bound to the same section, so no other can
// take its place.
bool SharedMemoryView::replaced() const noexcept {
  return false;
}

SharedMemoryView::SharedMemoryView(SharedMemoryView&& o) noexcept
    : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)),
      handle_(std::exchange(o.handle_, nullptr)) {}

SharedMemoryView& SharedMemoryView::operator=(SharedMemoryView&& o) noexcept {
  if (this != &o) {
    release();
    data_ = std::exchange(o.data_, nullptr);
    size_ = std::exchange(o.size_, 0);
    handle_ = std::exchange(o.handle_, nullptr);
  }
  return *this;
}

SharedMemoryView::~SharedMemoryView() {
  release();
}

void SharedMemoryView::release() noexcept {
  if (data_ != nullptr)
    UnmapViewOfFile(data_);
  if (handle_ != nullptr)
    CloseHandle(handle_);
  data_ = nullptr;
  size_ = 0;
  handle_ = nullptr;
}

std::expected<SharedMemoryOwner, OsCallError> SharedMemoryOwner::create(std::string_view name,
                                                                        std::size_t size) {
  // The size is passed as two 32-bit halves, and widening first keeps the shift valid where size_t
  // has 32 bits. 5 GiB (0x140000000) gives 1 and 0x40000000.
  const auto size64 = static_cast<std::uint64_t>(size);
  HANDLE mapping = CreateFileMappingW(
      INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, static_cast<DWORD>(size64 >> 32),
      static_cast<DWORD>(size64 & 0xffffffffu), object_name(name).c_str());
  if (mapping == nullptr)
    return failed("CreateFileMappingW");
  // A reader may still hold the object of a creator that ended; it is then reused, and its
  // old content cleared below.
  const bool reused = GetLastError() == ERROR_ALREADY_EXISTS;
  SharedMemoryOwner out;
  out.handle_ = mapping;
  if (size > 0) {
    // A reused section keeps its old size, so asking for more than it holds fails here.
    void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, size);
    if (view == nullptr) {
      auto e = failed("MapViewOfFile");
      return e; // `out` closes the mapping
    }
    out.data_ = static_cast<std::byte*>(view);
    out.size_ = size;
    // The system hands out new sections filled with zeros, so only a reused one needs clearing.
    if (reused)
      SecureZeroMemory(view, size);
  }
  return out;
}

SharedMemoryOwner::SharedMemoryOwner(SharedMemoryOwner&& o) noexcept
    : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)),
      handle_(std::exchange(o.handle_, nullptr)), system_name_(std::move(o.system_name_)) {}

SharedMemoryOwner& SharedMemoryOwner::operator=(SharedMemoryOwner&& o) noexcept {
  if (this != &o) {
    release();
    data_ = std::exchange(o.data_, nullptr);
    size_ = std::exchange(o.size_, 0);
    handle_ = std::exchange(o.handle_, nullptr);
    system_name_ = std::move(o.system_name_);
  }
  return *this;
}

SharedMemoryOwner::~SharedMemoryOwner() {
  release();
}

void SharedMemoryOwner::release() noexcept {
  if (data_ != nullptr)
    UnmapViewOfFile(data_);
  if (handle_ != nullptr)
    CloseHandle(handle_);
  data_ = nullptr;
  size_ = 0;
  handle_ = nullptr;
}

} // namespace gridlune::platform
