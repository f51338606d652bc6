#pragma once
// Freed blocks of one size kept by a thread for the next object of that size. A connection's
// streams start and end in bursts (a hundred at a time on a busy HTTP/2 connection), and the
// allocator's own per-thread cache keeps only a few blocks of a size: past them, every free
// and every allocation takes its slow, consolidating path.
//
// Use one thread_local KeptBlocks per class, from the class's operator new and delete, or
// KeptAllocator for objects made by std::allocate_shared. A block given after the thread's
// KeptBlocks ended (a static object released at exit) is freed.
#include <cstddef>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace traffic_processing::helpers {

template <std::size_t Size, std::size_t Count>
class KeptBlocks {
 public:
  static_assert(Count > 0);

  KeptBlocks() noexcept = default;
  KeptBlocks(const KeptBlocks&) = delete;
  KeptBlocks& operator=(const KeptBlocks&) = delete;
  ~KeptBlocks() {
    closed_ = true;
    while (count_ > 0) {
      void* block = blocks_[--count_];
      Unpoison(block);
      Free(block);
    }
  }

  // A block of `size` bytes: a kept one when `size` is this cache's.
  void* Take(std::size_t size) {
    if (size == Size && count_ > 0) {
      void* block = blocks_[--count_];
      Unpoison(block);
      return block;
    }
    return ::operator new(size);
  }
  // Keeps the block while there is room, else frees it.
  void Give(void* block, std::size_t size) noexcept {
    if (size == Size && count_ < Count && !closed_) {
      Poison(block);
      blocks_[count_++] = block;
      return;
    }
    Free(block);
  }

  std::size_t kept() const noexcept { return count_; }

 private:
  // Out of line: inlined into a class's operator delete, GCC would pair that class's operator
  // new with the global delete and warn of a mismatch.
  [[gnu::noinline]] static void Free(void* block) noexcept { ::operator delete(block); }
  // A kept block is freed memory to AddressSanitizer: a use after the object ended is reported.
  static void Poison([[maybe_unused]] void* block) noexcept {
#if defined(__SANITIZE_ADDRESS__)
    ASAN_POISON_MEMORY_REGION(block, Size);
#endif
  }
  static void Unpoison([[maybe_unused]] void* block) noexcept {
#if defined(__SANITIZE_ADDRESS__)
    ASAN_UNPOISON_MEMORY_REGION(block, Size);
#endif
  }

  void* blocks_[Count];
  std::size_t count_ = 0;
  bool closed_ = false;
};

// Single objects from the thread's kept blocks of their size; arrays from the heap.
template <class T, std::size_t Count = 64>
struct KeptAllocator {
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
  using value_type = T;
  template <class U>
  struct rebind {
    using other = KeptAllocator<U, Count>;
  };

  KeptAllocator() noexcept = default;
  template <class U>
  KeptAllocator(const KeptAllocator<U, Count>&) noexcept {}

  static KeptBlocks<sizeof(T), Count>& Kept() noexcept {
    thread_local KeptBlocks<sizeof(T), Count> kept;
    return kept;
  }
  T* allocate(std::size_t n) {
    if (n == 1) return static_cast<T*>(Kept().Take(sizeof(T)));
    return static_cast<T*>(::operator new(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (n == 1) {
      Kept().Give(p, sizeof(T));
      return;
    }
    ::operator delete(p);
  }
  template <class U>
  bool operator==(const KeptAllocator<U, Count>&) const noexcept {
    return true;
  }
};

}  // namespace traffic_processing::helpers
