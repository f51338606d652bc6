// A peer may open a block with any number of dynamic table size updates: decoding them must
// cost a small constant of memory, and re-encoding must write at most two. The memory is
// measured with the test host's counting allocator, which this program's operator new uses
// while a measurement runs.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "component/traffic_processing/protocollers/http/http_parser/http2/header_coder.h"
#include "hpack_test_util.h"
#include "testhost/allocator.h"

namespace {

std::atomic<testhost::CountingAllocatorImpl*> g_counting{nullptr};
// The counting allocator allocates for its own records; those calls go straight to malloc.
thread_local bool t_inside = false;

void* Allocate(std::size_t size) {
  testhost::CountingAllocatorImpl* counting = g_counting.load();
  void* p = nullptr;
  if (counting && !t_inside) {
    t_inside = true;
    p = counting->Allocate(size, alignof(std::max_align_t));
    t_inside = false;
  } else {
    p = std::malloc(size ? size : 1);
  }
  if (!p) throw std::bad_alloc();
  return p;
}

void Deallocate(void* p) noexcept {
  testhost::CountingAllocatorImpl* counting = g_counting.load();
  if (counting && !t_inside) {
    t_inside = true;
    counting->Deallocate(p);  // frees blocks it did not hand out too
    t_inside = false;
  } else {
    std::free(p);
  }
}

// Counts every operator new of this thread's code while it lives.
class Measured {
 public:
  Measured() : counting_(testhost::make<testhost::CountingAllocatorImpl>()) { g_counting.store(counting_.get()); }
  ~Measured() { g_counting.store(nullptr); }
  std::size_t peak_bytes() const { return counting_->peak_bytes(); }
  std::size_t live_bytes() const { return counting_->live_bytes(); }

 private:
  uvo::ref_ptr<testhost::CountingAllocator> counting_;
};

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { Deallocate(p); }
void operator delete[](void* p) noexcept { Deallocate(p); }
void operator delete(void* p, std::size_t) noexcept { Deallocate(p); }
void operator delete[](void* p, std::size_t) noexcept { Deallocate(p); }

namespace {

using namespace hpack_test;

// What one decoded block costs, whatever the length of its run of size updates.
constexpr std::size_t kSmallConstant = 4096;

struct UpdateRun {
  const char* what;
  std::vector<std::uint8_t> block;
  std::string reencoded;  // by a fresh encoder with the same grant
};

std::vector<std::uint8_t> Repeat(std::vector<std::uint8_t> unit, std::size_t bytes) {
  std::vector<std::uint8_t> out;
  out.reserve(bytes);
  while (out.size() + unit.size() <= bytes) out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

TEST(HpackSizeUpdates, LongRunDecodesInConstantMemoryAndReencodesToTwo) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  std::vector<UpdateRun> runs;
  runs.push_back({"1 MiB of updates to 0", Repeat({0x20}, kMiB), "20"});
  // 4096, 0, 100 again and again: the smallest (0), then the last (100).
  runs.push_back({"1 MiB of mixed updates", Repeat({0x3f, 0xe1, 0x1f, 0x20, 0x3f, 0x45}, kMiB), "203f45"});
  {
    std::vector<std::uint8_t> then_field = Repeat({0x3f, 0x45, 0x3f, 0xe1, 0x1f}, kMiB);
    then_field.push_back(0x82);  // :method GET
    runs.push_back({"1 MiB of updates, then a field", then_field, "3f453fe11f82"});
  }
  for (const UpdateRun& run : runs) {
    SCOPED_TRACE(run.what);
    const ExactBytes in(run.block);
    hpack::Decoder decoder(4096);
    std::shared_ptr<hpack::IHeader> header;
    std::size_t peak = 0;
    std::size_t held = 0;
    {
      Measured measured;
      header = decoder.Decode(in.span());
      peak = measured.peak_bytes();
      held = measured.live_bytes();
    }
    EXPECT_LT(peak, kSmallConstant);
    EXPECT_LT(held, kSmallConstant);
    EXPECT_LE(dynamic_cast<const hpack::Header&>(*header).codings().size(), 3u);

    hpack::Encoder encoder(4096, 0);
    Buffer out;
    header->Encode(encoder, out);
    ASSERT_LE(out.size(), run.reencoded.size() / 2);
    EXPECT_EQ(ToHex(out), run.reencoded);
    // Both ends' tables end the same: the peer's size, and nothing left in them.
    EXPECT_EQ(encoder.tables().max_size(), decoder.tables().max_size());
  }
}

}  // namespace
