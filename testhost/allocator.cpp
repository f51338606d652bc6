#include "testhost/allocator.h"

namespace testhost {

void* CountingAllocatorImpl::Allocate(std::size_t size, std::size_t alignment) noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  ++attempts_;
  if (fail_at_ && (attempts_ == fail_at_ || (sticky_ && attempts_ > fail_at_))) return nullptr;
  void* p = std::malloc(size ? size : 1);
  if (!p) return nullptr;
  live_[p] = size;
  ++allocations_;
  last_size_ = size;
  last_alignment_ = alignment;
  return p;
}

void CountingAllocatorImpl::Deallocate(void* p) noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  if (live_.erase(p)) ++deallocations_;
  std::free(p);
}

std::size_t CountingAllocatorImpl::live_blocks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return live_.size();
}

}  // namespace testhost
