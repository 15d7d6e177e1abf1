#pragma once
// The one bound on how many part uploads run at once, shared by the IBT lap-part uploads and the
// IRM segment uploads: a counting semaphore over a mutex and a condition variable. A slot is held
// through a guard, so it goes back on every path, early returns and exceptions included.

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace gridlune::core::uploads {

class UploadSlots {
public:
  // A held slot; moving hands it on, destroying (or release()) gives it back once.
  class Slot {
  public:
    Slot(Slot&& other) noexcept : owner_(other.owner_) { other.owner_ = nullptr; }
    Slot& operator=(Slot&& other) noexcept;
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot() { release(); }

    // Gives the slot back now; later calls do nothing.
    void release() noexcept;
    bool held() const noexcept { return owner_ != nullptr; }

  private:
    friend class UploadSlots;
    explicit Slot(UploadSlots* owner) noexcept : owner_(owner) {}
    UploadSlots* owner_;
  };

  // `limit` slots, fixed for the object's life; 0 is taken as 1, since a bound of nothing would
  // leave every upload waiting forever.
  explicit UploadSlots(std::size_t limit);
  UploadSlots(const UploadSlots&) = delete;
  UploadSlots& operator=(const UploadSlots&) = delete;

  // Blocks, without a time-out, until a slot is free, and takes it. The guard must not outlive
  // this object.
  Slot acquire();

  std::size_t limit() const noexcept { return limit_; }
  // Slots taken right now (for status and tests; stale as soon as it is read).
  std::size_t in_use() const;

private:
  // Never takes the count below 0, so a stray release gives no extra slot.
  void release() noexcept;

  const std::size_t limit_;
  mutable std::mutex mutex_;
  std::condition_variable free_;
  std::size_t in_use_ = 0;
};

// The shared limit of the process: the number of logical processors `reported` by the system, or
// 4 when the system cannot tell (reports 0).
std::size_t upload_slot_limit(unsigned reported) noexcept;
// The same for the running machine.
std::size_t default_upload_slot_limit() noexcept;

} // namespace gridlune::core::uploads
