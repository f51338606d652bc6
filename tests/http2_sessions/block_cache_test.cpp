#include "component/traffic_processing/protocollers/http/pipeline/http2/block_cache.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <thread>
#include <string>
#include <vector>

namespace {

namespace pl = traffic_processing::protocollers::http::pipeline;

struct Part {
  virtual ~Part() = default;
};

// Made from a cache and freed through its interface, as streams and sessions are. The string
// makes a leak or a double free visible to ASan.
struct Cached final : Part {
  explicit Cached(std::string text) : text(std::move(text)) {}
  static void* operator new(std::size_t size, pl::BlockCache* cache) { return pl::BlockCache::Allocate(size, cache); }
  static void operator delete(void* p, pl::BlockCache*) noexcept { pl::BlockCache::Free(p); }
  static void operator delete(void* p) noexcept { pl::BlockCache::Free(p); }

  std::string text;
};

// A larger object from the same cache: not the cache's size, so it lives on the heap alone.
struct Larger final : Part {
  static void* operator new(std::size_t size, pl::BlockCache* cache) { return pl::BlockCache::Allocate(size, cache); }
  static void operator delete(void* p, pl::BlockCache*) noexcept { pl::BlockCache::Free(p); }
  static void operator delete(void* p) noexcept { pl::BlockCache::Free(p); }

  std::string texts[8];
};

struct Throwing final {
  Throwing() { throw 1; }
  static void* operator new(std::size_t size, pl::BlockCache* cache) { return pl::BlockCache::Allocate(size, cache); }
  static void operator delete(void* p, pl::BlockCache*) noexcept { pl::BlockCache::Free(p); }
  static void operator delete(void* p) noexcept { pl::BlockCache::Free(p); }
};

// Freed blocks come back for the next objects, up to the cache's bound; the rest, and blocks of
// another size, go to the heap. Spares left in the cache are freed with it (LSan checks).
TEST(BlockCache, ReusesFreedBlocksUpToItsBound) {
  pl::BlockCache cache(2);
  std::vector<std::unique_ptr<Part>> parts;
  std::vector<const void*> places;
  for (int i = 0; i < 3; ++i) {
    parts.emplace_back(new (&cache) Cached("part " + std::to_string(i) + " with a text beyond the inline room"));
    places.push_back(parts.back().get());
  }
  std::unique_ptr<Part> larger(new (&cache) Larger);
  parts.clear();
  larger.reset();
  EXPECT_EQ(cache.spares(), 2u);
  // The last freed block is taken first.
  std::unique_ptr<Part> again(new (&cache) Cached("again"));
  EXPECT_EQ(again.get(), places[1]);
  EXPECT_EQ(cache.spares(), 1u);
  EXPECT_EQ(static_cast<Cached&>(*again).text, "again");
  // Without a cache the object lives on the heap and is freed there.
  std::unique_ptr<Part> alone(new (static_cast<pl::BlockCache*>(nullptr)) Cached("alone"));
  alone.reset();
  EXPECT_EQ(cache.spares(), 1u);
  // A constructor that throws frees its block.
  EXPECT_THROW((void)new (&cache) Throwing, int);
  EXPECT_EQ(cache.spares(), 1u);
  again.reset();
  EXPECT_EQ(cache.spares(), 2u);
}

// Objects keep operator new's alignment behind the block's header; a cache aligned further puts
// them one header past such a boundary, also in reused blocks.
TEST(BlockCache, KeepsItsAlignment) {
  pl::BlockCache plain(4);
  std::unique_ptr<Part> part(new (&plain) Cached("x"));
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(part.get()) % alignof(std::max_align_t), 0u);
  pl::BlockCache lines(4, 64);
  for (int round = 0; round < 2; ++round) {
    std::vector<std::unique_ptr<Part>> parts;
    for (int i = 0; i < 6; ++i) parts.emplace_back(new (&lines) Cached("y"));
    for (const auto& p : parts) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p.get()) % 64, pl::BlockCache::kHeaderSize);
    }
  }
  EXPECT_EQ(lines.spares(), 4u);
}


// A counted object kept past its stream: released, its block serves the next one of the
// thread; its destructor still runs, and a block released on another thread goes to that
// thread's spares.
class Counted : public uvo::object::Ifaces<uvo::IObject> {
 public:
  explicit Counted(int* destroyed) noexcept : destroyed_(destroyed) {}
  ~Counted() { ++*destroyed_; }

 private:
  int* destroyed_;
};

TEST(KeptObject, ReleasedBlocksServeTheNextObjects) {
  int destroyed = 0;
  using Object = pl::KeptObject<Counted>;
  static_assert(sizeof(Object) == sizeof(uvo::detail::ObjectImpl<Counted>));
  Object* first = Object::Create(&destroyed);
  const void* block = first;
  first->AddRef();
  EXPECT_EQ(first->Release(), 1u);
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(first->Release(), 0u);
  EXPECT_EQ(destroyed, 1);
  Object* second = Object::Create(&destroyed);
  EXPECT_EQ(static_cast<const void*>(second), block);
  std::thread([second] { second->Release(); }).join();
  EXPECT_EQ(destroyed, 2);
  Object* third = Object::Create(&destroyed);
  EXPECT_NE(static_cast<const void*>(third), block);
  third->Release();
}

}  // namespace
