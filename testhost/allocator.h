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

// The counting state behind every counting allocator, whatever interface id it answers.
class AllocationCounter {
 public:
  void FailAt(std::size_t nth, bool sticky);
  void FailNever();

  void* Allocate(std::size_t size, std::size_t alignment) noexcept;
  void Deallocate(void* p) noexcept;

  std::size_t attempts() const;
  std::size_t allocations() const;
  std::size_t deallocations() const;
  std::size_t live_blocks() const;
  // Bytes of the blocks not yet given back, and the most there were at once since the last
  // ResetPeak.
  std::size_t live_bytes() const;
  std::size_t peak_bytes() const;
  void ResetPeak();
  std::size_t last_size() const;
  std::size_t last_alignment() const;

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

// A counting allocator answering interface I (uvo::IAllocator or one derived from it).
template <class I>
class BasicCountingAllocatorImpl : public uvo::object::Ifaces<I> {
 public:
  // The attempt with this 1-based number (and every later one when sticky) answers null.
  void FailAt(std::size_t nth, bool sticky = false) { counter_.FailAt(nth, sticky); }
  void FailNever() { counter_.FailNever(); }

  void* Allocate(std::size_t size, std::size_t alignment) noexcept override {
    return counter_.Allocate(size, alignment);
  }
  void* Reserved(void*, std::size_t, std::size_t) noexcept override { return nullptr; }
  void Deallocate(void* p) noexcept override { counter_.Deallocate(p); }

  // Attempts count failed allocations too; FailAt numbers attempts.
  std::size_t attempts() const { return counter_.attempts(); }
  std::size_t allocations() const { return counter_.allocations(); }
  std::size_t deallocations() const { return counter_.deallocations(); }
  std::size_t live_blocks() const { return counter_.live_blocks(); }
  std::size_t live_bytes() const { return counter_.live_bytes(); }
  std::size_t peak_bytes() const { return counter_.peak_bytes(); }
  void ResetPeak() { counter_.ResetPeak(); }
  std::size_t last_size() const { return counter_.last_size(); }
  std::size_t last_alignment() const { return counter_.last_alignment(); }

 private:
  AllocationCounter counter_;
};

class CountingAllocatorImpl : public BasicCountingAllocatorImpl<uvo::IAllocator> {};

using CountingAllocator = HostObject<CountingAllocatorImpl>;

}  // namespace testhost
