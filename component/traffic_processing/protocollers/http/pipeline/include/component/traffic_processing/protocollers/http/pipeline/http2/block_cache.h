#pragma once
// Spare heap blocks that a connection keeps for the objects it makes once per stream. A
// connection makes and frees one stream after another; with many streams open at once,
// malloc's per-thread cache no longer holds their blocks, and each one costs a trip to the
// arena. A block remembers the cache it came from, so an object freed through a plain
// `delete` goes back to it. The cache outlives every block it handed out, and is used under
// the connection's lock.
#include <cstddef>
#include <new>
#include <vector>

#include "component/traffic_processing/helpers/kept_blocks.h"
#include "component/uvo/rtl/object.h"

namespace traffic_processing::protocollers::http::pipeline {

class BlockCache {
  struct Header;

 public:
  // Keeps the object at the alignment that operator new gives.
  static constexpr std::size_t kHeaderSize = alignof(std::max_align_t);

  // Keeps at most `max_spares` freed blocks; the first block's size is the cache's. With an
  // `alignment` above operator new's, blocks start at such a boundary (objects 16 octets in).
  explicit BlockCache(std::size_t max_spares, std::size_t alignment = kHeaderSize) noexcept
      : max_spares_(max_spares), alignment_(alignment) {}
  BlockCache(const BlockCache&) = delete;
  BlockCache& operator=(const BlockCache&) = delete;
  ~BlockCache() {
    for (void* block : spares_) Release(block, this);
  }

  // Room for an object of `size` octets: a spare block of `cache` when it has one, else a new
  // block. A null cache, or one for another size, means the heap alone.
  static void* Allocate(std::size_t size, BlockCache* cache) {
    if (cache != nullptr && cache->size_ != size) {
      if (cache->size_ != 0) cache = nullptr;
      else cache->size_ = size;
    }
    void* block;
    if (cache != nullptr && !cache->spares_.empty()) {
      block = cache->spares_.back();
      cache->spares_.pop_back();
    } else if (cache != nullptr && cache->alignment_ > kHeaderSize) {
      block = ::operator new(kHeaderSize + size, std::align_val_t{cache->alignment_});
    } else {
      block = ::operator new(kHeaderSize + size);
    }
    static_cast<Header*>(block)->cache = cache;
    return static_cast<std::byte*>(block) + kHeaderSize;
  }

  // Frees what Allocate returned: to its cache while that has room, else to the heap.
  static void Free(void* object) noexcept {
    if (object == nullptr) return;
    void* block = static_cast<std::byte*>(object) - kHeaderSize;
    BlockCache* cache = static_cast<Header*>(block)->cache;
    if (cache != nullptr && cache->spares_.size() < cache->max_spares_) {
      try {
        cache->spares_.push_back(block);
        return;
      } catch (...) {
        // No room for the list: the block goes back to the heap.
      }
    }
    Release(block, cache);
  }

  std::size_t spares() const noexcept { return spares_.size(); }

 private:
  struct Header {
    BlockCache* cache;
  };
  static_assert(sizeof(Header) <= kHeaderSize);

  static void Release(void* block, const BlockCache* cache) noexcept {
    if (cache != nullptr && cache->alignment_ > kHeaderSize) {
      ::operator delete(block, std::align_val_t{cache->alignment_});
    } else {
      ::operator delete(block);
    }
  }

  std::vector<void*> spares_;
  std::size_t size_ = 0;
  std::size_t max_spares_;
  std::size_t alignment_;
};

// The allocator of a counted object (uvo's ObjectImpl) made once per stream, for the objects
// that filters may keep past their stream and connection: their freed blocks are kept by the
// thread, not by the connection. `Size` is the object's, which is all this allocator serves.
template <std::size_t Size, std::size_t Count>
struct KeptObjectAllocator {
  static helpers::KeptBlocks<Size, Count>& Kept() noexcept {
    thread_local helpers::KeptBlocks<Size, Count> kept;
    return kept;
  }
  static void* allocate(std::size_t size) { return Kept().Take(size); }
  static void deallocate(void* block) noexcept { Kept().Give(block, Size); }
};

// The concrete class of such an object, with its blocks kept: one per stream, for about as
// many streams as a busy connection has open at once.
template <class C>
using KeptObject = uvo::detail::ObjectImpl<C, KeptObjectAllocator<sizeof(uvo::detail::ObjectImpl<C>), 128>>;

}  // namespace traffic_processing::protocollers::http::pipeline
