#pragma once
// Growable byte buffer for raw traffic: {size, capacity, data}. Grows by one and a half,
// never below the need. Move-only: a copy would free the block twice.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace traffic_processing::helpers {

class Buffer {
 public:
  Buffer() noexcept = default;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  Buffer(Buffer&& o) noexcept
      : size_(std::exchange(o.size_, 0)), capacity_(std::exchange(o.capacity_, 0)), data_(std::exchange(o.data_, nullptr)) {}
  Buffer& operator=(Buffer&& o) noexcept {
    if (this != &o) {
      Buffer tmp(std::move(o));
      swap(tmp);
    }
    return *this;
  }
  // Inline: most buffers end without ever having had a block.
  ~Buffer() {
    if (data_) std::free(data_);
  }

  void swap(Buffer& o) noexcept {
    std::swap(size_, o.size_);
    std::swap(capacity_, o.capacity_);
    std::swap(data_, o.data_);
  }

  static std::uint8_t* Allocate(std::size_t size);
  static std::uint8_t* Reallocate(std::uint8_t* p, std::size_t size);

  // Replaces the content; a larger content gets a block of exactly its size (when that
  // allocation fails the buffer is left without a block). The source may be the content.
  void Assign(const std::uint8_t* first, const std::uint8_t* last);
  // Inserts [first, last) before position (a pointer into the content, or its end); answers
  // the position of the inserted bytes. The source may lie inside the content. When the
  // block cannot grow, the buffer keeps its old block and content.
  std::uint8_t* Insert(const std::uint8_t* position, const std::uint8_t* first, const std::uint8_t* last);
  std::uint8_t* Append(const std::uint8_t* first, const std::uint8_t* last) { return Insert(end(), first, last); }
  // Inline: the encoders resize for every few bytes they write, nearly always within the block.
  void Resize(std::size_t n) {
    if (n > capacity_) Grow(n);
    size_ = n;
  }
  // Drops the first n bytes.
  void Consume(std::size_t n) noexcept;
  void Clear() noexcept { size_ = 0; }

  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }
  bool empty() const noexcept { return size_ == 0; }
  std::uint8_t* data() noexcept { return data_; }
  const std::uint8_t* data() const noexcept { return data_; }
  std::uint8_t* begin() noexcept { return data_; }
  std::uint8_t* end() noexcept { return data_ + size_; }
  const std::uint8_t* begin() const noexcept { return data_; }
  const std::uint8_t* end() const noexcept { return data_ + size_; }

 private:
  std::size_t grown_capacity(std::size_t need) const noexcept;
  // A block of at least n bytes, the content kept.
  void Grow(std::size_t n);

  std::uint64_t size_ = 0;
  std::uint64_t capacity_ = 0;
  std::uint8_t* data_ = nullptr;
};

static_assert(sizeof(Buffer) == 24);

}  // namespace traffic_processing::helpers
