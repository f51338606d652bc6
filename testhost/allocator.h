#pragma once
// Allocators for tests: one that counts, one that fails on demand.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "component/uvo/rtl/allocator.h"
#include "testhost/host_object.h"

namespace testhost {

class CountingAllocatorImpl : public uvo::object::Ifaces<uvo::IAllocator> {
 public:
  // The allocation with this 1-based number (and every later one when sticky) answers null.
  void FailAt(std::size_t nth, bool sticky = false) {
    fail_at_ = nth;
    sticky_ = sticky;
  }
  void FailNever() { fail_at_ = 0; }

  void* Allocate(std::size_t size, std::size_t alignment) noexcept override;
  void* Reserved(void*, std::size_t, std::size_t) noexcept override { return nullptr; }
  void Deallocate(void* p) noexcept override;

  std::size_t allocations() const { return allocations_; }
  std::size_t deallocations() const { return deallocations_; }
  std::size_t live_blocks() const;
  // Bytes of the blocks not yet given back, and the most there were at once since the last
  // ResetPeak.
  std::size_t live_bytes() const;
  std::size_t peak_bytes() const;
  void ResetPeak();
  std::size_t last_size() const { return last_size_; }
  std::size_t last_alignment() const { return last_alignment_; }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<void*, std::size_t> live_;
  std::size_t allocations_ = 0;
  std::size_t deallocations_ = 0;
  std::size_t attempts_ = 0;
  std::size_t fail_at_ = 0;
  bool sticky_ = false;
  std::size_t last_size_ = 0;
  std::size_t last_alignment_ = 0;
  std::size_t live_bytes_ = 0;
  std::size_t peak_bytes_ = 0;
};

using CountingAllocator = HostObject<CountingAllocatorImpl>;

}  // namespace testhost
