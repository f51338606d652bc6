/*
 * Wraps malloc and free with bookkeeping and failure on demand, all under one mutex. Each
 * allocation attempt takes a number that is compared with the armed failure point; a successful
 * one stores its size by address, which is how a later release knows how many live bytes to
 * subtract.
 */
#include "testhost/allocator.h"

namespace testhost {

void AllocationCounter::FailAt(std::size_t nth, bool sticky) {
  std::lock_guard<std::mutex> lock(mutex_);
  // nth counts from construction, since attempts_ is never reset: after five attempts, 6 fails the
  // next one, while a non-sticky 3 never fires.
  fail_at_ = nth;
  sticky_ = sticky;
}

void AllocationCounter::FailNever() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Zero disarms the check in Allocate, whatever sticky_ still holds.
  fail_at_ = 0;
}

void* AllocationCounter::Allocate(std::size_t size, std::size_t alignment) noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  ++attempts_;
  if (fail_at_ && (attempts_ == fail_at_ || (sticky_ && attempts_ > fail_at_))) return nullptr;
  // malloc(0) may return null, which would look like a failure, so one byte is requested while
  // size 0 is recorded.
  void* p = std::malloc(size ? size : 1);
  if (!p) return nullptr;
  live_[p] = size;
  live_bytes_ += size;
  if (live_bytes_ > peak_bytes_) peak_bytes_ = live_bytes_;
  ++allocations_;
  last_size_ = size;
  last_alignment_ = alignment;
  return p;
}

void AllocationCounter::Deallocate(void* p) noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto at = live_.find(p);
  // Null is never in the map, so releasing it changes no counter.
  if (at != live_.end()) {
    live_bytes_ -= at->second;
    live_.erase(at);
    ++deallocations_;
  }
  std::free(p);
}

std::size_t AllocationCounter::attempts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return attempts_;
}

std::size_t AllocationCounter::allocations() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return allocations_;
}

std::size_t AllocationCounter::deallocations() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return deallocations_;
}

std::size_t AllocationCounter::live_bytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return live_bytes_;
}

std::size_t AllocationCounter::peak_bytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return peak_bytes_;
}

void AllocationCounter::ResetPeak() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The new peak starts from the bytes still live, not from zero, so peak_bytes_ never falls below
  // live_bytes_.
  peak_bytes_ = live_bytes_;
}

std::size_t AllocationCounter::live_blocks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return live_.size();
}

std::size_t AllocationCounter::last_size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_size_;
}

std::size_t AllocationCounter::last_alignment() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_alignment_;
}

}  // namespace testhost
