#include "testhost/allocator.h"

namespace testhost {

void* CountingAllocatorImpl::Allocate(std::size_t size, std::size_t alignment) noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  ++attempts_;
  if (fail_at_ && (attempts_ == fail_at_ || (sticky_ && attempts_ > fail_at_))) return nullptr;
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

void CountingAllocatorImpl::Deallocate(void* p) noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto at = live_.find(p);
  if (at != live_.end()) {
    live_bytes_ -= at->second;
    live_.erase(at);
    ++deallocations_;
  }
  std::free(p);
}

std::size_t CountingAllocatorImpl::live_bytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return live_bytes_;
}

std::size_t CountingAllocatorImpl::peak_bytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return peak_bytes_;
}

void CountingAllocatorImpl::ResetPeak() {
  std::lock_guard<std::mutex> lock(mutex_);
  peak_bytes_ = live_bytes_;
}

std::size_t CountingAllocatorImpl::live_blocks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return live_.size();
}

}  // namespace testhost
