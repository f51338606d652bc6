#pragma once
// The counted allocator of framework strings and vectors.
#include <cstddef>
#include <cstdlib>
#include <utility>

#include "component/uvo/rtl/object.h"

namespace uvo {

// Slots after IObject: 3 allocate(size, alignment), 4 reserved (never called), 5 deallocate.
struct IAllocator : IObject {
  virtual void* Allocate(std::size_t size, std::size_t alignment) noexcept = 0;
  virtual void* Reserved(void* p, std::size_t size, std::size_t alignment) noexcept = 0;
  virtual void Deallocate(void* p) noexcept = 0;

 protected:
  ~IAllocator() = default;
};

// The allocator field of strings and vectors: a counted IAllocator pointer, null for malloc/free.
class abi_v1_allocator {
 public:
  abi_v1_allocator() noexcept = default;
  explicit abi_v1_allocator(IAllocator* a) noexcept : a_(a) {
    if (a_) a_->AddRef();
  }
  abi_v1_allocator(const abi_v1_allocator& o) noexcept : abi_v1_allocator(o.a_) {}
  abi_v1_allocator& operator=(const abi_v1_allocator& o) noexcept {
    abi_v1_allocator tmp(o);
    swap(tmp);
    return *this;
  }
  ~abi_v1_allocator() {
    if (a_) a_->Release();
  }

  // Exchanges the pointers without touching reference counts.
  void swap(abi_v1_allocator& o) noexcept { std::swap(a_, o.a_); }

  void* allocate(std::size_t bytes, std::size_t alignment) const noexcept {
    return a_ ? a_->Allocate(bytes, alignment) : std::malloc(bytes);
  }
  void deallocate(void* p) const noexcept {
    if (!p) return;
    if (a_) {
      a_->Deallocate(p);
    } else {
      std::free(p);
    }
  }
  IAllocator* get() const noexcept { return a_; }
  friend bool operator==(const abi_v1_allocator& a, const abi_v1_allocator& b) noexcept { return a.a_ == b.a_; }

 private:
  IAllocator* a_ = nullptr;
};

static_assert(sizeof(abi_v1_allocator) == sizeof(void*));

namespace detail {

// Framework alignment argument: the element alignment, 1, 2, 4 or 8.
template <class T>
constexpr std::size_t element_alignment = alignof(T) < 8 ? alignof(T) : 8;

// Allocation through the allocator (or malloc); a null answer throws std::bad_alloc.
inline void* allocate(const abi_v1_allocator& a, std::size_t bytes, std::size_t alignment) {
  void* p = a.allocate(bytes, alignment);
  if (!p) throw_bad_alloc();
  return p;
}
inline void deallocate(const abi_v1_allocator& a, void* p) noexcept { a.deallocate(p); }

}  // namespace detail
}  // namespace uvo
