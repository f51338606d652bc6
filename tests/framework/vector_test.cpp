#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "component/uvo/types/string.h"
#include "component/uvo/types/vector.h"
#include "testhost/allocator.h"

namespace {

using uvo::abi_v1_allocator;
using uvo::types::string_t;
using uvo::types::vector_t;

using Allocator = uvo::ref_ptr<testhost::CountingAllocator>;
Allocator MakeAllocator() { return testhost::make<testhost::CountingAllocatorImpl>(); }
uvo::IAllocator* Iface(const Allocator& a) { return a.get(); }

// An element that logs its destruction and can be told to fail on a later copy.
struct Tracked {
  static inline std::vector<int>* log = nullptr;
  static inline int copies_left = -1;  // negative: never fail

  explicit Tracked(int i) : id(i) {}
  Tracked(const Tracked& o) : id(o.id + 100) {
    if (copies_left == 0) throw std::runtime_error("copy refused");
    if (copies_left > 0) --copies_left;
  }
  Tracked(Tracked&& o) noexcept : id(o.id) { o.id = -1; }
  Tracked& operator=(Tracked&& o) noexcept {
    id = o.id;
    o.id = -1;
    return *this;
  }
  ~Tracked() {
    if (log && id >= 0) log->push_back(id);
  }
  int id;
};

class TrackedLog {
 public:
  TrackedLog() {
    Tracked::log = &entries;
    Tracked::copies_left = -1;
  }
  ~TrackedLog() {
    Tracked::log = nullptr;
    Tracked::copies_left = -1;
  }
  std::vector<int> entries;
};

TEST(FrameworkVector, FieldLayoutIsSharedWithTheHost) {
  struct RawVector {
    const void* begin;
    const void* end;
    const void* end_of_storage;
    uvo::IAllocator* allocator;
  };
  Allocator a = MakeAllocator();
  vector_t<std::uint32_t> v{abi_v1_allocator(Iface(a))};
  v.push_back(1);
  v.push_back(2);
  static_assert(sizeof(v) == sizeof(RawVector));
  RawVector raw;
  std::memcpy(&raw, static_cast<const void*>(&v), sizeof raw);
  EXPECT_EQ(raw.begin, v.data());
  EXPECT_EQ(raw.end, v.data() + 2);
  EXPECT_EQ(raw.end_of_storage, v.data() + 4);
  EXPECT_EQ(raw.allocator, Iface(a));
}

TEST(FrameworkVector, ByteGrowth) {
  Allocator a = MakeAllocator();
  {
    vector_t<std::uint8_t> v{abi_v1_allocator(Iface(a))};
    std::vector<std::size_t> capacities;
    std::vector<std::size_t> sizes;
    for (int i = 0; i < 9; ++i) {
      std::size_t before = a->allocations();
      v.push_back(static_cast<std::uint8_t>(i));
      capacities.push_back(v.capacity());
      if (a->allocations() != before) sizes.push_back(a->last_size());
    }
    EXPECT_EQ(capacities, (std::vector<std::size_t>{4, 4, 4, 4, 8, 8, 8, 8, 16}));
    EXPECT_EQ(sizes, (std::vector<std::size_t>{4, 8, 16}));
    EXPECT_EQ(a->last_alignment(), 1u);
    EXPECT_EQ(a->live_blocks(), 1u);  // each old block released after its copy
    for (int i = 0; i < 9; ++i) EXPECT_EQ(v[i], i);

    // More than the size at once: exactly what is needed.
    vector_t<std::uint8_t> w;
    const std::uint8_t bytes[20] = {};
    w.append_copy(bytes, bytes + 3);
    EXPECT_EQ(w.capacity(), 4u);
    w.append_copy(bytes, bytes + 10);
    EXPECT_EQ(w.capacity(), 13u);
    w.append_copy(bytes, bytes + 1);
    EXPECT_EQ(w.capacity(), 26u);
  }
  EXPECT_EQ(a->live_blocks(), 0u);
  EXPECT_EQ(a->refs(), 1u);
}

TEST(FrameworkVector, AppendsItsOwnElementsAcrossReallocation) {
  vector_t<std::uint8_t> bytes;
  for (std::uint8_t b : {1, 2, 3, 4}) bytes.push_back(b);
  bytes.append_copy(bytes.begin(), bytes.end());
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), (std::vector<std::uint8_t>{1, 2, 3, 4, 1, 2, 3, 4}));

  vector_t<string_t> strings;
  for (const char* s : {"first string, long enough for the heap", "second", "third string on the heap too", "4th"}) {
    strings.push_back(string_t(s, std::strlen(s)));
  }
  ASSERT_EQ(strings.capacity(), 4u);
  strings.append_copy(strings.begin() + 1, strings.end());
  strings.push_back(strings[0]);
  std::vector<std::string> got;
  for (const string_t& s : strings) got.emplace_back(s.view());
  EXPECT_EQ(got, (std::vector<std::string>{"first string, long enough for the heap", "second",
                                           "third string on the heap too", "4th", "second",
                                           "third string on the heap too", "4th",
                                           "first string, long enough for the heap"}));
}

TEST(FrameworkVector, CopyIsExactAndSharesAllocator) {
  Allocator a = MakeAllocator();
  {
    vector_t<std::uint32_t> v{abi_v1_allocator(Iface(a))};
    for (std::uint32_t i = 0; i < 5; ++i) v.push_back(i);
    ASSERT_EQ(v.capacity(), 8u);
    vector_t<std::uint32_t> copy(v);
    EXPECT_EQ(copy.capacity(), 5u);
    EXPECT_EQ(a->last_size(), 20u);
    EXPECT_EQ(a->last_alignment(), 4u);
    EXPECT_EQ(copy.get_allocator().get(), Iface(a));
    EXPECT_EQ(a->refs(), 3u);
    EXPECT_EQ(std::vector<std::uint32_t>(copy.begin(), copy.end()), (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));

    const std::size_t allocations = a->allocations();
    vector_t<std::uint32_t> empty{abi_v1_allocator(Iface(a))};
    vector_t<std::uint32_t> empty_copy(empty);
    EXPECT_EQ(empty_copy.capacity(), 0u);
    EXPECT_EQ(a->allocations(), allocations);
  }
  EXPECT_EQ(a->live_blocks(), 0u);
  EXPECT_EQ(a->refs(), 1u);
}

TEST(FrameworkVector, FailedCopyDestroysMadeElementsLastFirst) {
  TrackedLog log;
  Allocator a = MakeAllocator();
  {
    vector_t<Tracked> v{abi_v1_allocator(Iface(a))};
    for (int i = 0; i < 5; ++i) v.emplace_back(i);
    const std::size_t live = a->live_blocks();
    log.entries.clear();
    Tracked::copies_left = 3;
    EXPECT_THROW({ vector_t<Tracked> copy(v); }, std::runtime_error);
    EXPECT_EQ(log.entries, (std::vector<int>{102, 101, 100}));
    EXPECT_EQ(a->live_blocks(), live);
    EXPECT_EQ(a->refs(), 2u);
    Tracked::copies_left = -1;
    log.entries.clear();
  }
  EXPECT_EQ(log.entries, (std::vector<int>{4, 3, 2, 1, 0}));
  EXPECT_EQ(a->live_blocks(), 0u);

  // The same with strings whose copies run out of memory.
  {
    abi_v1_allocator al(Iface(a));
    vector_t<string_t> v(al);
    for (int i = 0; i < 4; ++i) v.push_back(string_t(std::string(40, static_cast<char>('a' + i)).c_str(), al));
    const std::size_t live = a->live_blocks();
    a->FailAt(a->allocations() + 4);  // storage, two strings, then the third string fails
    EXPECT_THROW({ vector_t<string_t> copy(v); }, std::bad_alloc);
    EXPECT_EQ(a->live_blocks(), live);
    a->FailNever();
  }
  EXPECT_EQ(a->live_blocks(), 0u);
  EXPECT_EQ(a->refs(), 1u);
}

TEST(FrameworkVector, ClearDestroysLastFirstAndKeepsStorage) {
  TrackedLog log;
  vector_t<Tracked> v;
  for (int i = 0; i < 4; ++i) v.emplace_back(i);
  log.entries.clear();
  const Tracked* storage = v.data();
  v.clear();
  EXPECT_EQ(log.entries, (std::vector<int>{3, 2, 1, 0}));
  EXPECT_TRUE(v.empty());
  EXPECT_EQ(v.data(), storage);
  EXPECT_EQ(v.capacity(), 4u);
}

TEST(FrameworkVector, SizeOverflowThrowsLengthError) {
  vector_t<std::uint32_t> v;
  v.push_back(7);
  const std::size_t too_many = vector_t<std::uint32_t>::max_elements + 1;
  try {
    v.resize(too_many);
    ADD_FAILURE() << "no exception";
  } catch (const std::length_error& e) {
    EXPECT_STREQ(e.what(), "vector::append");
  }
  EXPECT_THROW(v.reserve(too_many), std::length_error);
  EXPECT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0], 7u);
}

}  // namespace
