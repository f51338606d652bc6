/*
 * Keeps elements in one contiguous run that starts in a buffer within the object and moves to a
 * heap block once it outgrows N. Additions go through reserve, which relocates the elements, so
 * growth invalidates pointers and iterators. The data pointer alone tells which storage is in use,
 * and growth and the destructor free only a heap block.
 */
#pragma once
// A vector whose first N elements live inside the object: the lists of a header block are
// short, and kept in the block's own object they cost no allocation of their own.
#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace traffic_processing::protocollers::http::http_parser::hpack {

template <class T, std::size_t N>
class InlineVector {
  static_assert(N > 0);
  // Growth moves elements with no way back and erase is noexcept, so a move that throws could not
  // be handled.
  static_assert(std::is_nothrow_move_constructible_v<T> && std::is_nothrow_move_assignable_v<T>);

 public:
  using value_type = T;
  using size_type = std::size_t;
  using iterator = T*;
  using const_iterator = const T*;

  InlineVector() noexcept = default;
  // data_ may point into this object's own storage_, so a memberwise copy would refer to the other
  // object's buffer.
  InlineVector(const InlineVector&) = delete;
  InlineVector& operator=(const InlineVector&) = delete;
  ~InlineVector() {
    std::destroy(begin(), end());
    if (!inline_storage()) ::operator delete(data_);
  }

  // Moves the elements of any container in, one by one; the source is left empty.
  template <class Container>
  void TakeAll(Container&& from) {
    reserve(size_ + from.size());
    for (auto& v : from) {
      ::new (static_cast<void*>(data_ + size_)) T(std::move(v));
      ++size_;
    }
    from.clear();
  }

  size_type size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  T* begin() noexcept { return data_; }
  T* end() noexcept { return data_ + size_; }
  const T* begin() const noexcept { return data_; }
  const T* end() const noexcept { return data_ + size_; }
  T& operator[](size_type i) noexcept { return data_[i]; }
  const T& operator[](size_type i) const noexcept { return data_[i]; }
  T& back() noexcept { return data_[size_ - 1]; }

  void reserve(size_type n) {
    if (n <= capacity_) return;
    if (n > static_cast<size_type>(PTRDIFF_MAX) / sizeof(T)) throw std::length_error("InlineVector::reserve");
    // Doubling keeps repeated push_back cheap: with N = 4 the fifth element asks for 5 and gets
    // max(5, 8) = 8.
    const size_type capacity = std::max(n, 2 * capacity_);
    T* grown = static_cast<T*>(::operator new(capacity * sizeof(T)));
    std::uninitialized_move(begin(), end(), grown);
    std::destroy(begin(), end());
    if (!inline_storage()) ::operator delete(data_);
    data_ = grown;
    capacity_ = capacity;
  }

  void push_back(T&& v) {
    if (size_ == capacity_) reserve(size_ + 1);
    ::new (static_cast<void*>(data_ + size_)) T(std::move(v));
    ++size_;
  }
  void push_back(const T& v) {
    // Copied before any growth, since v may be an element of this vector and reserve destroys the
    // old ones.
    T copy(v);
    push_back(std::move(copy));
  }

  T* erase(T* first, T* last) noexcept {
    // Erasing [1, 3) of five elements moves 3 and 4 down to 1 and 2, then destroys the two
    // moved-from slots, leaving size 3.
    T* const kept_end = std::move(last, end(), first);
    std::destroy(kept_end, end());
    size_ = static_cast<size_type>(kept_end - data_);
    return first;
  }

  // Capacity and any heap block stay for reuse.
  void clear() noexcept {
    std::destroy(begin(), end());
    size_ = 0;
  }

 private:
  bool inline_storage() const noexcept { return data_ == reinterpret_cast<const T*>(storage_); }

  alignas(T) unsigned char storage_[N * sizeof(T)];
  T* data_ = reinterpret_cast<T*>(storage_);
  size_type size_ = 0;
  size_type capacity_ = N;
};

}  // namespace traffic_processing::protocollers::http::http_parser::hpack
