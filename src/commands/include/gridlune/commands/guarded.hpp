#pragma once
// A value behind a mutex that remembers when a holder failed.
//
// A command that throws while it holds a lock may have left the value half changed. The lock is
// then marked poisoned, and every later lock() answers kPoisonedLock instead of handing out the
// value; the command that meets it reports that text. Nothing clears the mark: the value stays
// suspect until the process ends.

#include <exception>
#include <expected>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace gridlune::commands {

inline constexpr std::string_view kPoisonedLock = "poisoned lock: another task failed inside";

template <class T> class Guarded {
public:
  // Exclusive access; leaving the scope by an exception poisons the value.
  class Guard {
  public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), lock_(std::move(other.lock_)),
          exceptions_(other.exceptions_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_)
        owner_->poisoned_ = true;
    }

    T& operator*() const noexcept { return owner_->value_; }
    T* operator->() const noexcept { return &owner_->value_; }

  private:
    friend class Guarded;
    explicit Guard(Guarded& owner)
        : owner_(&owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}
    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // The value under the lock, or kPoisonedLock (the lock is then released at once).
  std::expected<Guard, std::string> lock() {
    Guard g(*this);
    if (poisoned_)
      return std::unexpected(std::string(kPoisonedLock));
    return g;
  }

  // Marks the value suspect, as a holder that failed would (tests and failure paths).
  void poison() {
    std::lock_guard l(mutex_);
    poisoned_ = true;
  }
  bool poisoned() const {
    std::lock_guard l(mutex_);
    return poisoned_;
  }

private:
  mutable std::mutex mutex_;
  bool poisoned_ = false; // written and read under mutex_
  T value_{};
};

} // namespace gridlune::commands
