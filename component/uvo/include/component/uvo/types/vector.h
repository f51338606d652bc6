/*
 * Keeps elements in one contiguous block that grows on demand, with storage taken from an
 * allocator held by value. Appends and resize ask make_room for space, which picks a capacity; it
 * and reserve call reallocate, which moves the elements to a new block and then resets the three
 * pointers. Elements live in [begin_, end_) and raw storage in [end_, cap_). end_ advances only
 * after an element is constructed, so a throwing constructor never leaves a half-built element
 * counted. Growth invalidates pointers into the vector.
 */
#pragma once
// The framework vector: {begin, end, end of storage, allocator}.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "component/uvo/rtl/allocator.h"

namespace uvo::types {

template <class T, class Alloc = uvo::abi_v1_allocator>
class vector_t {
 public:
  using value_type = T;
  using size_type = std::size_t;
  using iterator = T*;
  using const_iterator = const T*;

  // The largest count whose byte size is still a valid object size.
  static constexpr size_type max_elements = static_cast<size_type>(PTRDIFF_MAX) / sizeof(T);

  vector_t() noexcept = default;
  explicit vector_t(const Alloc& a) noexcept : alloc_(a) {}
  vector_t(std::initializer_list<T> init, const Alloc& a = Alloc()) : alloc_(a) {
    append_copy(init.begin(), init.end());
  }

  // A copy has storage of exactly the source's size, from the source's allocator.
  vector_t(const vector_t& o) : alloc_(o.alloc_) {
    size_type n = o.size();
    if (n == 0) return;
    if (n > max_elements) throw std::length_error("construct");
    begin_ = allocate(n);
    cap_ = begin_ + n;
    end_ = begin_;
    try {
      for (const T& v : o) {
        ::new (static_cast<void*>(end_)) T(v);
        ++end_;
      }
    } catch (...) {
      destroy_all();
      alloc_.deallocate(begin_);
      begin_ = end_ = cap_ = nullptr;
      throw;
    }
  }

  // Taking the pointers leaves the source empty but usable: its destructor finds no elements, and
  // it still has its own copy of the allocator.
  vector_t(vector_t&& o) noexcept
      : begin_(std::exchange(o.begin_, nullptr)),
        end_(std::exchange(o.end_, nullptr)),
        cap_(std::exchange(o.cap_, nullptr)),
        alloc_(o.alloc_) {}

  vector_t& operator=(const vector_t& o) {
    if (this != &o) {
      // The copy is complete before this vector changes, so an exception keeps the old contents.
      // After the swap tmp frees the old storage.
      vector_t tmp(o);
      swap(tmp);
    }
    return *this;
  }
  vector_t& operator=(vector_t&& o) noexcept {
    if (this != &o) {
      vector_t tmp(std::move(o));
      swap(tmp);
    }
    return *this;
  }

  ~vector_t() { release_storage(); }

  void swap(vector_t& o) noexcept {
    std::swap(begin_, o.begin_);
    std::swap(end_, o.end_);
    std::swap(cap_, o.cap_);
    // The allocator travels with the storage, so each block goes back to the allocator it came
    // from.
    alloc_.swap(o.alloc_);
  }

  size_type size() const noexcept { return static_cast<size_type>(end_ - begin_); }
  size_type capacity() const noexcept { return static_cast<size_type>(cap_ - begin_); }
  bool empty() const noexcept { return begin_ == end_; }
  T* data() noexcept { return begin_; }
  const T* data() const noexcept { return begin_; }
  T* begin() noexcept { return begin_; }
  T* end() noexcept { return end_; }
  const T* begin() const noexcept { return begin_; }
  const T* end() const noexcept { return end_; }
  T& operator[](size_type i) noexcept { return begin_[i]; }
  const T& operator[](size_type i) const noexcept { return begin_[i]; }
  T& back() noexcept { return end_[-1]; }
  const Alloc& get_allocator() const noexcept { return alloc_; }

  // Destroys the elements from the last to the first; keeps the storage.
  void clear() noexcept { destroy_all(); }

  template <class... Args>
  T& emplace_back(Args&&... args) {
    if (end_ == cap_) {
      // The new element may refer to an element of this vector: build it first.
      T tmp(std::forward<Args>(args)...);
      // args must not be used after this point: growth may have freed the element they refer to.
      // That is why tmp was built first.
      make_room(1);
      ::new (static_cast<void*>(end_)) T(std::move(tmp));
    } else {
      ::new (static_cast<void*>(end_)) T(std::forward<Args>(args)...);
    }
    return *end_++;
  }
  void push_back(const T& v) { emplace_back(v); }
  void push_back(T&& v) { emplace_back(std::move(v)); }

  template <class It>
  void append_copy(It first, It last) {
    size_type n = static_cast<size_type>(std::distance(first, last));
    if (n == 0) return;
    if constexpr (std::is_trivially_copyable_v<T> && std::is_pointer_v<It>) {
      // The range may lie inside this vector: keep the old storage until the copy is done.
      T* old = make_room(n, /*keep_old=*/true);
      std::memmove(static_cast<void*>(end_), first, n * sizeof(T));
      end_ += n;
      // old is null when the spare capacity was enough or there was no block yet, so deallocate
      // has to accept null.
      alloc_.deallocate(old);
    } else if constexpr (std::is_pointer_v<It>) {
      // A range inside this vector moves with each reallocation: walk it by index.
      if (first >= begin_ && first < end_) {
        size_type from = static_cast<size_type>(first - begin_);
        // from + i stays below the size at entry, so elements appended here are never read as
        // source.
        for (size_type i = 0; i < n; ++i) emplace_back(begin_[from + i]);
      } else {
        for (; first != last; ++first) emplace_back(*first);
      }
    } else {
      for (; first != last; ++first) emplace_back(*first);
    }
  }

  void pop_back() noexcept {
    --end_;
    end_->~T();
  }

  // Shrinks to n elements, or grows with value-initialised elements. Plain elements take one
  // step: body buffers are sized with this before a conversion writes into them.
  void resize(size_type n) {
    if constexpr (std::is_trivially_destructible_v<T>) {
      if (size() > n) end_ = begin_ + n;
    } else {
      while (size() > n) pop_back();
    }
    if (n > size()) {
      make_room(n - size());
      if constexpr (std::is_trivial_v<T>) {
        std::memset(static_cast<void*>(end_), 0, (n - size()) * sizeof(T));  // value-initialised: zero
        end_ = begin_ + n;
      } else {
        while (size() < n) {
          ::new (static_cast<void*>(end_)) T();
          ++end_;
        }
      }
    }
  }

  void reserve(size_type n) {
    if (n > max_elements) throw std::length_error("vector::reserve");
    // Allocates exactly n, without the doubling of make_room, and never shrinks.
    if (n > capacity()) reallocate(n);
  }

  T* erase(T* first, T* last) {
    if (first == last) return first;
    T* out = first;
    // Example: erasing [1, 3) from a b c d e moves d and e to slots 1 and 2, then the two leftover
    // slots are destroyed. The storage stays where it is, so first is still valid and points at d.
    for (T* in = last; in != end_; ++in, ++out) *out = std::move(*in);
    while (end_ != out) pop_back();
    return first;
  }

 private:
  // n must not exceed max_elements, or the byte count could wrap; the copy constructor, make_room
  // and reserve check this before they get here.
  T* allocate(size_type n) {
    return static_cast<T*>(uvo::detail::allocate(alloc_, n * sizeof(T), uvo::detail::element_alignment<T>));
  }

  // Growth: (size < added ? size + added : 2 * size), at least 4 elements.
  T* make_room(size_type added, bool keep_old = false) {
    size_type sz = size();
    if (capacity() - sz >= added) return nullptr;
    if (added > max_elements - sz) throw std::length_error("vector::append");
    // Either way the result is at least sz + added. A full vector of 10 that takes 1 more goes to
    // 20, one of 3 that takes 10 goes to 13, and a first push_back wants 1 and is raised to 4.
    // Where doubling would pass max_elements, the limit itself is used.
    size_type want = sz < added ? sz + added : (sz > max_elements / 2 ? max_elements : 2 * sz);
    if (want < 4) want = 4;
    return reallocate(want, keep_old);
  }

  T* reallocate(size_type want, bool keep_old = false) {
    T* block = allocate(want);
    size_type sz = size();
    if constexpr (std::is_trivially_copyable_v<T>) {
      if (sz) std::memcpy(static_cast<void*>(block), begin_, sz * sizeof(T));
    } else {
      // A throw halfway would leave the elements split between two blocks, with no way to undo it.
      static_assert(std::is_nothrow_move_constructible_v<T>, "elements must move without throwing");
      for (size_type i = 0; i < sz; ++i) {
        ::new (static_cast<void*>(block + i)) T(std::move(begin_[i]));
        begin_[i].~T();
      }
    }
    T* old = begin_;
    begin_ = block;
    end_ = block + sz;
    cap_ = block + want;
    // The caller now owns the old block and has to deallocate it.
    if (keep_old) return old;
    alloc_.deallocate(old);
    return nullptr;
  }

  void destroy_all() noexcept {
    if constexpr (!std::is_trivially_destructible_v<T>) {
      while (end_ != begin_) {
        --end_;
        end_->~T();
      }
    } else {
      end_ = begin_;
    }
  }

  void release_storage() noexcept {
    destroy_all();
    alloc_.deallocate(begin_);
    begin_ = end_ = cap_ = nullptr;
  }

  T* begin_ = nullptr;
  T* end_ = nullptr;
  T* cap_ = nullptr;
  Alloc alloc_;
};

// On a 64-bit target this is three pointers and 8 bytes for the allocator; a new member or a
// larger default allocator stops the build here.
static_assert(sizeof(vector_t<unsigned char>) == 32);

}  // namespace uvo::types
