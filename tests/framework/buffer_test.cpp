// The byte buffer of raw traffic and the holder of a non-empty handle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "component/traffic_processing/helpers/buffer.h"
#include "component/traffic_processing/helpers/exception.h"
#include "component/traffic_processing/helpers/handle.h"

namespace {

using traffic_processing::helpers::Buffer;

const std::uint8_t* bytes(std::string_view s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }
std::string text(const Buffer& b) { return std::string(reinterpret_cast<const char*>(b.data()), b.size()); }

// A buffer holding `content` in a block of exactly its size.
Buffer filled(std::string_view content) {
  Buffer b;
  b.Assign(bytes(content), bytes(content) + content.size());
  return b;
}

static_assert(!std::is_copy_constructible_v<Buffer> && !std::is_copy_assignable_v<Buffer>);
static_assert(std::is_nothrow_move_constructible_v<Buffer> && std::is_nothrow_move_assignable_v<Buffer>);

TEST(Buffer, InsertGrowsByOneAndAHalfNeverBelowTheNeed) {
  struct Case {
    std::size_t full;  // bytes in a block of exactly that size
    std::size_t added;
    std::size_t capacity;
  };
  const Case cases[] = {
      {0, 10, 10},    // first block: exactly the need
      {10, 1, 15},    // 10 + 5
      {100, 120, 220},  // the need beats 150
      {100, 20, 150},
      {1, 1, 2},      // 1 + 0 falls short of the need
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.full << " + " << c.added);
    std::string before(c.full, 'a'), added(c.added, 'b');
    Buffer b = filled(before);
    ASSERT_EQ(b.capacity(), c.full);
    std::uint8_t* at = b.Insert(b.end(), bytes(added), bytes(added) + added.size());
    EXPECT_EQ(b.capacity(), c.capacity);
    EXPECT_EQ(at, b.data() + c.full);
    EXPECT_EQ(text(b), before + added);
  }
}

TEST(Buffer, InsertKeepsTheBytesBehindThePositionInOrder) {
  // Sources outside and inside the buffer, before, across and behind the position, with
  // and without growth. The reference is std::string::insert of a copy of the source.
  struct Case {
    std::size_t at;
    bool inside;
    std::size_t from, length;  // source: offset into the content, or into "XYZ"
    bool spare;                 // capacity for the insertion without growth
  };
  const Case cases[] = {
      {3, false, 0, 2, false}, {3, false, 0, 3, true},  {0, false, 0, 3, false}, {8, false, 1, 2, true},
      {4, true, 0, 3, false},  {4, true, 0, 3, true},   // source before the position
      {4, true, 2, 4, false},  {4, true, 2, 4, true},   // source across the position
      {2, true, 5, 3, false},  {2, true, 5, 3, true},   // source behind the position
      {0, true, 0, 8, false},  {8, true, 0, 8, true},   // the whole content, in front and behind
  };
  const std::string content = "abcdefgh", outside = "XYZ";
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "at " << c.at << (c.inside ? ", inside " : ", outside ") << c.from
                                      << "+" << c.length << (c.spare ? ", spare room" : ""));
    Buffer b;
    if (c.spare) b.Resize(64);
    b.Assign(bytes(content), bytes(content) + content.size());
    const std::uint8_t* source = c.inside ? b.data() + c.from : bytes(outside) + c.from;
    std::string expected = content;
    expected.insert(c.at, std::string(reinterpret_cast<const char*>(source), c.length));

    std::uint8_t* at = b.Insert(b.data() + c.at, source, source + c.length);
    EXPECT_EQ(text(b), expected);
    EXPECT_EQ(at, b.data() + c.at);
    EXPECT_EQ(b.capacity(), c.spare ? 64u : std::max<std::size_t>(8 + c.length, 12));
  }
}

TEST(Buffer, AssignSizesExactlyAndKeepsALargerBlock) {
  Buffer b = filled("0123456789");
  const std::uint8_t* block = b.data();
  b.Assign(bytes("abc"), bytes("abc") + 3);
  EXPECT_EQ(text(b), "abc");
  EXPECT_EQ(b.capacity(), 10u);
  EXPECT_EQ(b.data(), block);

  b.Assign(b.data() + 1, b.data() + 3);  // from its own content
  EXPECT_EQ(text(b), "bc");

  const std::string longer(25, 'z');
  b.Assign(bytes(longer), bytes(longer) + longer.size());
  EXPECT_EQ(text(b), longer);
  EXPECT_EQ(b.capacity(), 25u);

  b.Assign(nullptr, nullptr);
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(b.capacity(), 25u);
}

TEST(Buffer, ResizeGrowsKeepingTheContentAndTruncatesInPlace) {
  Buffer b;
  b.Resize(100);
  EXPECT_EQ(b.capacity(), 100u);
  std::memset(b.data(), 'q', 100);
  b.Resize(101);
  EXPECT_EQ(b.capacity(), 150u);
  EXPECT_EQ(text(b).substr(0, 100), std::string(100, 'q'));
  b.Resize(400);
  EXPECT_EQ(b.capacity(), 400u);

  const std::uint8_t* block = b.data();
  b.Resize(3);
  EXPECT_EQ(b.size(), 3u);
  EXPECT_EQ(b.capacity(), 400u);
  EXPECT_EQ(b.data(), block);
  EXPECT_EQ(text(b), "qqq");
}

TEST(Buffer, MoveHandsOverTheBlock) {
  Buffer a = filled("payload");
  const std::uint8_t* block = a.data();
  Buffer b(std::move(a));
  EXPECT_EQ(b.data(), block);
  EXPECT_EQ(a.data(), nullptr);
  EXPECT_EQ(a.size(), 0u);
  EXPECT_EQ(a.capacity(), 0u);

  Buffer c = filled("old block, freed by the move");
  c = std::move(b);  // ASan's leak check sees the old block if it is not freed
  EXPECT_EQ(text(c), "payload");
}

// An allocation the heap refuses. Under ASan a refused allocation aborts unless
// allocator_may_return_null is set.
bool heap_may_refuse() {
#if defined(__SANITIZE_ADDRESS__)
  const char* options = std::getenv("ASAN_OPTIONS");
  return options && std::strstr(options, "allocator_may_return_null=1");
#else
  return true;
#endif
}

TEST(Buffer, ExhaustionThrowsOutOfMemoryAndKeepsTheContent) {
  if (!heap_may_refuse()) GTEST_SKIP() << "needs ASAN_OPTIONS=allocator_may_return_null=1";
  constexpr std::size_t kHuge = SIZE_MAX / 2;
  struct Case {
    const char* content;
    std::int32_t line;
  };
  const Case cases[] = {{"", 441}, {"kept", 449}};  // no block: Allocate; a block: Reallocate
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Buffer b = filled(c.content);
    try {
      b.Resize(kHuge);
      FAIL() << "no exception";
    } catch (const traffic_processing::Exception& e) {
      EXPECT_EQ(e.result(), uvo::eOutOfMemory);
      EXPECT_STREQ(e.file(), "helpers/buffer");
      EXPECT_EQ(e.line(), c.line);
      EXPECT_TRUE(e.message().empty());
      EXPECT_TRUE(e.detail().empty());
    }
    EXPECT_EQ(text(b), c.content);
  }
}

// ---------------------------------------------------------------------------------------------
// Handle

struct Resource {
  int released = 0;
};
void release_resource(Resource* r) { ++r->released; }
using ResourceHandle = traffic_processing::helpers::Handle<Resource, release_resource>;

TEST(Handle, EmptyHandleThrowsAndAnyOtherIsKeptAndReleasedOnce) {
  try {
    ResourceHandle h(nullptr);
    FAIL() << "no exception";
  } catch (const uvo::CheckFailedException& e) {
    EXPECT_STREQ(e.file(), "component/traffic_processing/helpers/private_include/detail/helpers/handle");
    EXPECT_EQ(e.line(), 40);
  }

  Resource r;
  {
    ResourceHandle h(&r);
    EXPECT_EQ(h.get(), &r);
    ResourceHandle moved(std::move(h));
    EXPECT_EQ(moved.get(), &r);
    EXPECT_EQ(h.get(), nullptr);
    EXPECT_EQ(r.released, 0);
  }
  EXPECT_EQ(r.released, 1);

  Resource other;
  {
    ResourceHandle h(&r);
    ResourceHandle g(&other);
    g = std::move(h);  // the old resource goes at once
    EXPECT_EQ(other.released, 1);
    EXPECT_EQ(g.get(), &r);
  }
  EXPECT_EQ(r.released, 2);
  EXPECT_EQ(other.released, 1);
}

TEST(Handle, OutputFormRefusesNullAndKeepsWhatItHeld) {
  Resource r;
  Resource other;
  {
    ResourceHandle out;  // an empty holder for an output
    EXPECT_FALSE(out);
    out.Reset(&r);
    EXPECT_EQ(out.get(), &r);
    try {
      out.Reset(nullptr);
      FAIL() << "no exception";
    } catch (const uvo::CheckFailedException& e) {
      EXPECT_STREQ(e.file(), "component/traffic_processing/helpers/private_include/detail/helpers/handle");
      EXPECT_EQ(e.line(), 95);
    }
    EXPECT_EQ(out.get(), &r);
    EXPECT_EQ(r.released, 0);
    out.Reset(&other);  // frees what it held
    EXPECT_EQ(r.released, 1);
  }
  EXPECT_EQ(other.released, 1);
}

}  // namespace
