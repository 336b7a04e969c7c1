// A value behind its own mutex: the handle that lock() gives, which holds the mutex for as long as
// it lives, is the only way to the value.
#pragma once

#include <mutex>
#include <optional>
#include <utility>

namespace quelvora {

template <class T>
class Guarded;

// Move-only; a moved-from handle holds neither the lock nor the value.
template <class T>
class Locked {
 public:
  Locked(Locked&& other) noexcept
      : lock_(std::move(other.lock_)), value_(std::exchange(other.value_, nullptr)) {}
  Locked& operator=(Locked&& other) noexcept {
    lock_ = std::move(other.lock_);
    value_ = std::exchange(other.value_, nullptr);
    return *this;
  }

  T& operator*() const { return *value_; }
  T* operator->() const { return value_; }

 private:
  friend class Guarded<T>;
  Locked(std::unique_lock<std::mutex> lock, T& value) : lock_(std::move(lock)), value_(&value) {}

  std::unique_lock<std::mutex> lock_;
  T* value_;
};

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Blocks until the mutex is free.
  Locked<T> lock() { return Locked<T>(std::unique_lock(mutex_), value_); }
  // None while another holder has it.
  std::optional<Locked<T>> try_lock() {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return std::nullopt;
    return Locked<T>(std::move(lock), value_);
  }

 private:
  std::mutex mutex_;
  T value_{};
};

}  // namespace quelvora
