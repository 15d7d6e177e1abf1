/*
 * Counts the held upload slots under one mutex. acquire waits until the count is below the limit
 * and returns a guard; the guard's release lowers the count and wakes one waiter.
 */
#include "gridlune/core/uploads/upload_slots.hpp"

#include <thread>

namespace gridlune::core::uploads {

UploadSlots::Slot& UploadSlots::Slot::operator=(Slot&& other) noexcept {
  if (this != &other) {
    // The slot already held goes back first, or it would stay counted forever.
    release();
    owner_ = other.owner_;
    other.owner_ = nullptr;
  }
  return *this;
}

void UploadSlots::Slot::release() noexcept {
  if (owner_ != nullptr) {
    owner_->release();
    owner_ = nullptr;
  }
}

UploadSlots::UploadSlots(std::size_t limit) : limit_(limit == 0 ? 1 : limit) {}

UploadSlots::Slot UploadSlots::acquire() {
  std::unique_lock lock(mutex_);
  free_.wait(lock, [this] { return in_use_ < limit_; });
  ++in_use_;
  return Slot(this);
}

std::size_t UploadSlots::in_use() const {
  std::lock_guard lock(mutex_);
  return in_use_;
}

void UploadSlots::release() noexcept {
  {
    std::lock_guard lock(mutex_);
    if (in_use_ > 0)
      --in_use_;
  }
  // One slot came free, so one waiter is enough.
  free_.notify_one();
}

std::size_t upload_slot_limit(unsigned reported) noexcept {
  return reported == 0 ? 4 : reported;
}

std::size_t default_upload_slot_limit() noexcept {
  return upload_slot_limit(std::thread::hardware_concurrency());
}

} // namespace gridlune::core::uploads
