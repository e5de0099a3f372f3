#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <expected>
#include <mutex>
#include <optional>
#include <utility>

namespace platform {

// What locking a poisoned lock gives instead of its value.
struct Poisoned {
  friend bool operator==(const Poisoned&, const Poisoned&) = default;
};

// A value behind a mutex that remembers a holder which failed. When a holder's stack unwinds through its
// guard (an exception ends its work, perhaps with the value half changed), the lock is marked poisoned;
// the mark is never cleared, and every later lock() gives Poisoned instead of the value. A holder that
// releases the lock first and fails afterwards leaves it sound. lock() never throws for a poisoned lock:
// callers decide what a poisoned lock means for them.
//
//   platform::PoisonableLock<State> state(initial);
//   auto held = state.lock();
//   if (!held) return core::fail(core::ErrorKind::Refused, "engine lock");
//   (*held)->counter += 1;
//
// Thread-safe; not movable (threads share it by reference or through a shared handle).
template <typename T>
class PoisonableLock {
 public:
  // Holds the lock until dropped. Move-only; must be dropped on the thread that locked.
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), exceptions_(other.exceptions_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      if (owner_ == nullptr) return;
      // Compared with the count at locking, so a lock taken and released inside a destructor that runs
      // while some other exception unwinds is not mistaken for a failing holder.
      if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
      owner_->mutex_.unlock();
    }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

    // Releases the lock while waiting on `condition` until woken (spurious wake-ups included) or until
    // `timeout` has passed on the monotonic clock, then holds it again. False when a holder failed in the
    // meantime: the lock is poisoned, and the caller should drop this guard without using the value.
    // Everyone who waits on `condition` must do it through guards of this same lock.
    [[nodiscard]] bool wait_for(std::condition_variable& condition, std::chrono::milliseconds timeout) {
      std::unique_lock<std::mutex> relocked(owner_->mutex_, std::adopt_lock);
      condition.wait_for(relocked, timeout);
      relocked.release();  // this guard still owns the mutex and unlocks it when dropped
      return !owner_->poisoned_;
    }

   private:
    friend class PoisonableLock;
    explicit Guard(PoisonableLock& owner) : owner_(&owner), exceptions_(std::uncaught_exceptions()) {}

    PoisonableLock* owner_;
    int exceptions_;
  };

  template <typename... Args>
  explicit PoisonableLock(Args&&... args) : value_(std::forward<Args>(args)...) {}
  PoisonableLock(const PoisonableLock&) = delete;
  PoisonableLock& operator=(const PoisonableLock&) = delete;

  // Waits for the lock; then the value for this thread alone until the guard is dropped, or Poisoned
  // (the lock already released again) when an earlier holder failed while holding it.
  [[nodiscard]] std::expected<Guard, Poisoned> lock() {
    mutex_.lock();
    if (poisoned_) {
      mutex_.unlock();
      return std::unexpected(Poisoned{});
    }
    return Guard(*this);
  }

  // Like lock() without waiting: nullopt while another thread holds the lock.
  [[nodiscard]] std::optional<std::expected<Guard, Poisoned>> try_lock() {
    if (!mutex_.try_lock()) return std::nullopt;
    if (poisoned_) {
      mutex_.unlock();
      return std::expected<Guard, Poisoned>(std::unexpected(Poisoned{}));
    }
    return std::expected<Guard, Poisoned>(Guard(*this));
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;  // guarded by mutex_; set once, never cleared
  T value_;                // guarded by mutex_
};

}  // namespace platform
