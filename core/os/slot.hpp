// The place where a seam's installed implementation lives: swapped under a lock and handed
// out as a shared copy, so a caller keeps it alive while it uses it even if another thread
// installs a new one.
#pragma once

#include <memory>
#include <mutex>

namespace wexa_core::os {

template <class T>
class Slot {
 public:
  Slot() = default;
  explicit Slot(std::shared_ptr<T> first) : value_(std::move(first)) {}
  void set(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  std::shared_ptr<T> get() {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<T> value_;
};

// The one slot of a seam type in this process.
template <class T>
Slot<T>& slot_of() {
  static Slot<T> slot;
  return slot;
}

}  // namespace wexa_core::os
