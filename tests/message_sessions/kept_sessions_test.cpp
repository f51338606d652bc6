// The thread's kept blocks of ended data sessions: a block of the cache's size is kept up to
// the bound and handed out last-in first-out, other sizes and blocks past the bound are freed,
// and under AddressSanitizer a kept block is poisoned; shared objects of the allocator reuse
// their blocks. Ended sessions' blocks serve the next sessions of the thread.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <new>

#include "component/traffic_processing/helpers/kept_blocks.h"
#include "tests/message_sessions/fixture.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace message_sessions_test {
namespace {

using traffic_processing::helpers::KeptBlocks;

constexpr std::size_t kSize = 96;
using Kept = KeptBlocks<kSize, 3>;

TEST(KeptBlocks, KeepsBlocksOfItsSizeUpToTheBound) {
  Kept kept;
  void* a = kept.Take(kSize);
  void* b = kept.Take(kSize);
  void* c = kept.Take(kSize);
  void* d = kept.Take(kSize);
  void* other = kept.Take(kSize + 16);
  kept.Give(a, kSize);
  kept.Give(b, kSize);
  kept.Give(other, kSize + 16);  // another size: freed
  EXPECT_EQ(kept.kept(), 2u);
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_TRUE(__asan_address_is_poisoned(a));
  EXPECT_TRUE(__asan_address_is_poisoned(static_cast<char*>(b) + kSize - 1));
#endif
  kept.Give(c, kSize);
  kept.Give(d, kSize);  // past the bound: freed
  EXPECT_EQ(kept.kept(), 3u);
  // The last kept first; a request of another size is not served from the cache.
  void* other2 = kept.Take(kSize + 16);
  EXPECT_EQ(kept.kept(), 3u);
  ::operator delete(other2);
  EXPECT_EQ(kept.Take(kSize), c);
  EXPECT_EQ(kept.Take(kSize), b);
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_FALSE(__asan_address_is_poisoned(b));
  EXPECT_FALSE(__asan_address_is_poisoned(static_cast<char*>(b) + kSize - 1));
#endif
  EXPECT_EQ(kept.Take(kSize), a);
  EXPECT_EQ(kept.kept(), 0u);
  for (void* block : {a, b, c}) kept.Give(block, kSize);
  // The rest are freed with the cache (LeakSanitizer checks).
}

TEST(KeptBlocks, SharedObjectsOfTheAllocatorReuseTheirBlocks) {
  struct Object {
    char bytes[40];
  };
  using Alloc = traffic_processing::helpers::KeptAllocator<Object>;
  auto first = std::allocate_shared<Object>(Alloc());
  const Object* at = first.get();
  first.reset();
  auto second = std::allocate_shared<Object>(Alloc());
  EXPECT_EQ(second.get(), at);
  // Arrays are not kept.
  Alloc alloc;
  Object* many = alloc.allocate(3);
  alloc.deallocate(many, 3);
  EXPECT_EQ(Alloc::Kept().kept(), 0u);
}

TEST(KeptSessions, EndedSessionsBlocksServeTheNextOnTheirThread) {
  constexpr const char* kOk = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
  Exchange x;
  ASSERT_NE(x.StartRequest("POST /v HTTP/1.1\r\nHost: example.com\r\nContent-Length: 3\r\n\r\n", false), nullptr);
  ASSERT_NE(x.StartResponse(kOk), nullptr);
  const void* request = x.request_session();
  const void* response = x.response_session();
  x.EndResponse();
  x.EndRequest();
  ASSERT_NE(x.StartRequest("POST /w HTTP/1.1\r\nHost: example.com\r\nContent-Length: 3\r\n\r\n", false), nullptr);
  ASSERT_NE(x.StartResponse(kOk), nullptr);
  EXPECT_EQ(static_cast<const void*>(x.request_session()), request);
  EXPECT_EQ(static_cast<const void*>(x.response_session()), response);
  x.EndResponse();
  x.EndRequest();
}

}  // namespace
}  // namespace message_sessions_test
