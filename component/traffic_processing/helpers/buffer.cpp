#include "component/traffic_processing/helpers/buffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "component/traffic_processing/helpers/exception.h"

namespace traffic_processing::helpers {
namespace {
constexpr const char* kFile = "helpers/buffer";
}

std::uint8_t* Buffer::Allocate(std::size_t size) {
  auto* p = static_cast<std::uint8_t*>(std::malloc(size));
  if (!p) throw Exception(kFile, 441, uvo::eOutOfMemory);
  return p;
}

std::uint8_t* Buffer::Reallocate(std::uint8_t* p, std::size_t size) {
  auto* q = static_cast<std::uint8_t*>(std::realloc(p, size));
  if (!q) throw Exception(kFile, 449, uvo::eOutOfMemory);
  return q;
}

std::size_t Buffer::grown_capacity(std::size_t need) const noexcept {
  std::size_t half = capacity_ / 2;
  if (capacity_ > SIZE_MAX - half) return need;
  std::size_t grown = capacity_ + half;
  return grown < need ? need : grown;
}

void Buffer::Assign(const std::uint8_t* first, const std::uint8_t* last) {
  std::size_t n = static_cast<std::size_t>(last - first);
  if (n > capacity_) {
    // A source longer than the block cannot lie inside it, so the block can go first.
    std::free(data_);
    data_ = nullptr;
    size_ = capacity_ = 0;
    data_ = Allocate(n);
    capacity_ = n;
    std::memcpy(data_, first, n);
  } else if (n) {
    std::memmove(data_, first, n);
  }
  size_ = n;
}

std::uint8_t* Buffer::Insert(const std::uint8_t* position, const std::uint8_t* first, const std::uint8_t* last) {
  std::size_t n = static_cast<std::size_t>(last - first);
  std::size_t at = static_cast<std::size_t>(position - data_);
  if (n == 0) return data_ + at;
  if (n > SIZE_MAX - size_) throw Exception(kFile, 449, uvo::eOutOfMemory);
  // A source inside the content is followed by offset: the block may move, and the tail
  // behind the position moves up.
  auto addr = [](const void* p) { return reinterpret_cast<std::uintptr_t>(p); };
  bool inside = data_ && addr(first) >= addr(data_) && addr(first) < addr(data_ + size_);
  std::size_t from = inside ? static_cast<std::size_t>(first - data_) : 0;
  if (size_ + n > capacity_) {
    std::size_t want = grown_capacity(size_ + n);
    data_ = Reallocate(data_, want);
    capacity_ = want;
  }
  std::memmove(data_ + at + n, data_ + at, size_ - at);
  if (!inside) {
    std::memcpy(data_ + at, first, n);
  } else {
    // Source bytes before the position stayed; those at or behind it are now n further up.
    std::size_t before = from < at ? std::min(n, at - from) : 0;
    std::memcpy(data_ + at, data_ + from, before);
    std::memcpy(data_ + at + before, data_ + from + before + n, n - before);
  }
  size_ += n;
  return data_ + at;
}

void Buffer::Grow(std::size_t n) {
  std::size_t want = grown_capacity(n);
  data_ = data_ ? Reallocate(data_, want) : Allocate(want);
  capacity_ = want;
}

void Buffer::Consume(std::size_t n) noexcept {
  if (n >= size_) {
    size_ = 0;
    return;
  }
  std::memmove(data_, data_ + n, size_ - n);
  size_ -= n;
}

}  // namespace traffic_processing::helpers
