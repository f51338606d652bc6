/*
 * Pins down the memory layout, growth, ownership and failure behaviour of the framework's string
 * class. Tests build strings on a counting allocator, then compare the string's text, capacity and
 * data pointer with the allocator's tally of requests, live blocks and references. RawString and
 * InlineBuffer look into the object itself to tell inline text from a heap block, and Snapshot
 * records the state that a throwing operation has to leave alone. An allocator handle is declared
 * before the strings that use it, so the strings are destroyed first and give their references
 * back.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "component/uvo/types/string.h"
#include "testhost/allocator.h"
#include "tests/framework/utf8_locale.h"

namespace {

using uvo::abi_v1_allocator;
using uvo::types::string_t;
using uvo::types::u16string_t;
using uvo::types::u32string_t;

// Starting point for lengths whose sum with the current size or the terminator leaves the range of
// size_t.
constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();

// Hides a size from the optimiser, which otherwise warns about the huge allocation on the
// path that the length check rules out.
std::size_t Opaque(std::size_t n) {
  // A volatile read has to happen at run time, so the compiler cannot carry the constant through
  // to the allocation.
  volatile std::size_t v = n;
  return v;
}

using Allocator = uvo::ref_ptr<testhost::CountingAllocator>;
// The returned handle holds one reference, which is why the tests expect refs() to be 1 once the
// strings are gone.
Allocator MakeAllocator() { return testhost::make<testhost::CountingAllocatorImpl>(); }
uvo::IAllocator* Iface(const Allocator& a) { return a.get(); }

// The string as the host sees it.
struct RawString {
  // Points at inline_buffer of the same object or at a heap block.
  const void* data;
  std::size_t length;
  // Counted in characters without the terminator, as length is.
  std::size_t capacity;
  uvo::IAllocator* allocator;
  // Holds the terminator too: 15 char, 7 char16_t or 3 char32_t units of text fit.
  unsigned char inline_buffer[16];
};
// Four 8-byte fields and the 16-byte buffer, so the layout assumes a 64-bit platform.
static_assert(sizeof(RawString) == 48);

template <class S>
RawString Raw(const S& s) {
  static_assert(sizeof(S) == sizeof(RawString));
  RawString raw;
  // Copying the bytes reads the private fields without accessing the string through a pointer of
  // another type. No reference is taken, so the result must not be used after the string changes
  // or dies.
  std::memcpy(&raw, static_cast<const void*>(&s), sizeof raw);
  return raw;
}

template <class S>
const void* InlineBuffer(const S& s) {
  // The address lies inside s itself. Raw(s).data has to be compared with this, because the
  // inline_buffer of the copied RawString sits elsewhere.
  return reinterpret_cast<const unsigned char*>(&s) + offsetof(RawString, inline_buffer);
}

// Everything a failed operation must leave as it was.
struct Snapshot {
  // Compared as an address: a string moved to another block with equal text counts as changed.
  const char* data;
  // An own copy, since a view would follow later changes of the string and hide them.
  std::string text;
  std::size_t capacity;
  uvo::IAllocator* allocator;
  bool operator==(const Snapshot&) const = default;
};
Snapshot Snap(const string_t& s) { return {s.data(), std::string(s.view()), s.capacity(), s.get_allocator().get()}; }

TEST(FrameworkString, FieldLayoutIsSharedWithTheHost) {
  Allocator a = MakeAllocator();
  abi_v1_allocator al(Iface(a));

  string_t small("abc", 3, al);
  RawString raw = Raw(small);
  EXPECT_EQ(raw.data, InlineBuffer(small));
  EXPECT_EQ(raw.length, 3u);
  EXPECT_EQ(raw.capacity, 15u);
  EXPECT_EQ(raw.allocator, Iface(a));
  // Four bytes, so the terminator after "abc" is compared as well.
  EXPECT_EQ(std::memcmp(raw.inline_buffer, "abc", 4), 0);

  string_t big("0123456789abcdefghij", 20, al);
  raw = Raw(big);
  EXPECT_EQ(raw.data, big.data());
  EXPECT_NE(raw.data, InlineBuffer(big));
  EXPECT_EQ(raw.length, 20u);
  // Counted text gets a block of exactly its length, here 20, without spare room.
  EXPECT_EQ(raw.capacity, 20u);
  EXPECT_EQ(raw.allocator, Iface(a));

  u16string_t wide(u"abc", 3);
  raw = Raw(wide);
  EXPECT_EQ(raw.data, InlineBuffer(wide));
  EXPECT_EQ(raw.capacity, 7u);
  EXPECT_EQ(raw.allocator, nullptr);
  // Eight bytes are three 2-byte units and the terminator.
  EXPECT_EQ(std::memcmp(raw.inline_buffer, u"abc", 8), 0);

  u32string_t wide32;
  EXPECT_EQ(Raw(wide32).data, InlineBuffer(wide32));
  EXPECT_EQ(wide32.capacity(), 3u);
}

// Inline capacity is 15, and growth from there doubles it to 30. The block is one unit larger than
// the capacity for the terminator: 31 bytes for char, (14 + 1) * 2 = 30 bytes for char16_t.
TEST(FrameworkString, SixteenthCharacterMovesTextToHeap) {
  Allocator a = MakeAllocator();
  {
    string_t s{abi_v1_allocator(Iface(a))};
    for (char c = 'a'; c < 'a' + 15; ++c) s.push_back(c);
    EXPECT_TRUE(s.is_inline());
    EXPECT_EQ(s.capacity(), 15u);
    EXPECT_EQ(a->allocations(), 0u);

    s.push_back('p');
    EXPECT_FALSE(s.is_inline());
    EXPECT_EQ(s.capacity(), 30u);
    EXPECT_EQ(a->allocations(), 1u);
    EXPECT_EQ(a->last_size(), 31u);
    EXPECT_EQ(a->last_alignment(), 1u);
    EXPECT_EQ(s.view(), "abcdefghijklmnop");
    EXPECT_EQ(s.c_str()[16], '\0');
  }
  {
    u16string_t s{abi_v1_allocator(Iface(a))};
    s.append(u"abcdefg", 7);
    EXPECT_TRUE(s.is_inline());
    // Still the one allocation of the string before; seven units fit inline.
    EXPECT_EQ(a->allocations(), 1u);
    s.push_back(u'h');
    EXPECT_EQ(s.capacity(), 14u);
    EXPECT_EQ(a->last_size(), 30u);
    EXPECT_EQ(a->last_alignment(), 2u);
    EXPECT_EQ(s.view(), u"abcdefgh");
  }
  EXPECT_EQ(a->live_blocks(), 0u);
  EXPECT_EQ(a->refs(), 1u);
}

// A string that must grow takes the larger of twice its capacity and the length needed, and an
// empty string counts as having capacity 15. Terminated text and ranges go through this rule, so
// 20 characters give 30, while counted text is allocated exactly.
TEST(FrameworkString, GrowthRule) {
  const std::string text(200, 'x');
  struct Case {
    const char* name;
    std::function<string_t(const abi_v1_allocator&)> make;
    std::size_t capacity;  // and allocation of capacity + 1 bytes
  };
  const Case cases[] = {
      {"100 appended to empty",
       [&](auto& al) {
         // Twice 15 is 30, less than the 100 needed, so the need decides.
         string_t s(al);
         s.append(text.data(), 100);
         return s;
       },
       100},
      {"zero-terminated text of 20", [&](auto& al) { return string_t(text.substr(0, 20).c_str(), al); }, 30},
      {"range of 20", [&](auto& al) { return string_t(text.data(), text.data() + 20, al); }, 30},
      {"counted text of 20 is exact", [&](auto& al) { return string_t(text.data(), 20, al); }, 20},
      {"full heap block doubles",
       [&](auto& al) {
         // The block is full at 40; 41 are needed and twice 40 is more.
         string_t s(text.data(), 40, al);
         s.push_back('y');
         return s;
       },
       80},
      {"need beyond double",
       [&](auto& al) {
         // Needs 20 + 50 = 70, which beats twice 20.
         string_t s(text.data(), 20, al);
         s.append(text.data(), 50);
         return s;
       },
       70},
      {"reserve_extra within capacity keeps the block",
       [&](auto& al) {
         // Shrinking to 10 keeps the capacity of 20, so 10 more still fit and no request follows.
         string_t s(text.data(), 20, al);
         s.resize(10);
         s.reserve_extra(10);
         return s;
       },
       20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Allocator a = MakeAllocator();
    string_t s = c.make(abi_v1_allocator(Iface(a)));
    EXPECT_EQ(s.capacity(), c.capacity);
    // The last request must be the one for the final block, so a later, needless allocation of
    // another size would show here.
    EXPECT_EQ(a->last_size(), c.capacity + 1);
    EXPECT_EQ(s.data()[s.size()], '\0');
  }
}

TEST(FrameworkString, AppendsPieceOfItsOwnTextAcrossReallocation) {
  {
    // Heap to larger heap: the old block must outlive the copy.
    const std::string_view text = "0123456789abcdefghijklmnopqrst";
    // Counted text fills its block of 30 exactly, so the next append has to reallocate.
    string_t s(text.data(), text.size());
    const char* old_block = s.data();
    s.append(s.data() + 10, 20);
    // Proves that the text did move; otherwise the case would not test what it is for.
    EXPECT_NE(s.data(), old_block);
    EXPECT_EQ(s.view(), std::string(text) + std::string(text.substr(10)));
  }
  {
    // Inline to heap.
    string_t s("abcdefghijklmno", 15);
    // The source is the buffer inside the object, so it must be read before anything overwrites
    // it.
    s.append(s.data(), s.size());
    EXPECT_FALSE(s.is_inline());
    EXPECT_EQ(s.view(), "abcdefghijklmnoabcdefghijklmno");
  }
  {
    // Insert of its own range.
    string_t s("abcdefghijklmn", 14);
    // Inserts "klmn" at position 2. The 18 characters no longer fit inline, so the range points
    // into storage that is being replaced.
    s.insert(2, s.begin() + 10, s.end());
    EXPECT_EQ(s.view(), "abklmncdefghijklmn");
    // 18 + 18 = 36 exceeds the capacity of 30, so this insert reallocates too, now from heap to
    // heap.
    s.insert(s.size(), s.begin(), s.end());
    EXPECT_EQ(s.view(), "abklmncdefghijklmnabklmncdefghijklmn");
  }
}

TEST(FrameworkString, InsertKeepsTailInOrder) {
  string_t s("abcdef", 6);
  const char xyz[] = "XYZ";
  s.insert(3, xyz, xyz + 3);
  EXPECT_EQ(s.view(), "abcXYZdef");
  // The nine characters behind the gap move by two, so old and new place overlap and the move must
  // not overwrite what it has yet to read.
  s.insert(0, 2, '-');
  EXPECT_EQ(s.view(), "--abcXYZdef");
  // Opens a gap of 6 at the end and returns its address. The length already includes the gap, so
  // the caller has to fill it. 11 + 6 = 17 passes the inline limit, and the pointer must be into
  // the new block.
  char* gap = s.resize_extra_at(s.size(), 6);
  std::memcpy(gap, "123456", 6);
  EXPECT_EQ(s.view(), "--abcXYZdef123456");
  EXPECT_EQ(s.capacity(), 30u);
  EXPECT_EQ(s.c_str()[s.size()], '\0');
}

TEST(FrameworkString, CopySharesAllocatorAndCopiesText) {
  Allocator a = MakeAllocator();
  {
    string_t source(std::string(20, 'q').c_str(), abi_v1_allocator(Iface(a)));
    string_t copy(source);
    EXPECT_EQ(copy.get_allocator().get(), Iface(a));
    // One reference each for the handle, source and copy; the temporary holder has dropped its
    // own.
    EXPECT_EQ(a->refs(), 3u);
    EXPECT_NE(copy.data(), source.data());
    EXPECT_EQ(copy.view(), source.view());
    // Not the exact 20 that counted text would get.
    EXPECT_EQ(copy.capacity(), 30u);
  }
  EXPECT_EQ(a->live_blocks(), 0u);
  EXPECT_EQ(a->refs(), 1u);
}

TEST(FrameworkString, CopyAssignWithSameAllocator) {
  Allocator a = MakeAllocator();
  abi_v1_allocator al(Iface(a));
  const std::string text(200, 'z');

  // Fits: copied in place.
  string_t target(text.data(), 30, al);
  const char* block = target.data();
  string_t shorter("short text", 10, al);
  std::size_t before = a->allocations();
  target = shorter;
  EXPECT_EQ(target.data(), block);
  EXPECT_EQ(target.view(), "short text");
  EXPECT_EQ(a->allocations(), before);

  // Does not fit: twice the capacity, or the source length when that is more.
  string_t longer(text.data(), 50, al);
  // 50 do not fit in 30, and twice the capacity, 60, is more than 50.
  target = longer;
  EXPECT_EQ(target.capacity(), 60u);
  EXPECT_EQ(target.view(), longer.view());
  string_t longest(text.data(), 150, al);
  // Twice 60 is 120, less than the source length of 150.
  target = longest;
  EXPECT_EQ(target.capacity(), 150u);
  EXPECT_EQ(a->last_size(), 151u);

  string_t& alias = target;
  // Self-assignment, where releasing or clearing the target first would destroy the source.
  target = alias;
  EXPECT_EQ(target.view(), longest.view());
}

TEST(FrameworkString, CopyAssignAdoptsSourceAllocator) {
  Allocator a = MakeAllocator();
  Allocator b = MakeAllocator();
  const std::string text(40, 'k');
  {
    string_t target(text.data(), text.size(), abi_v1_allocator(Iface(a)));
    string_t source(text.data(), 20, abi_v1_allocator(Iface(b)));
    target = source;
    EXPECT_EQ(target.get_allocator().get(), Iface(b));
    EXPECT_EQ(target.view(), source.view());
    EXPECT_EQ(a->live_blocks(), 0u);  // the old block went back to its own allocator
    EXPECT_EQ(a->refs(), 1u);
    // The block of source and the target's own copy.
    EXPECT_EQ(b->live_blocks(), 2u);
    EXPECT_EQ(b->refs(), 3u);

    string_t plain("no allocator", 12);
    // Having no allocator is adopted like any other: the target drops b, and the 12 characters go
    // inline.
    target = plain;
    EXPECT_EQ(target.get_allocator().get(), nullptr);
    EXPECT_EQ(target.view(), "no allocator");
    EXPECT_EQ(b->live_blocks(), 1u);
    EXPECT_EQ(b->refs(), 2u);
  }
  EXPECT_EQ(b->live_blocks(), 0u);
  EXPECT_EQ(b->refs(), 1u);
}

TEST(FrameworkString, MoveLeavesSourceEmptyWithItsAllocator) {
  Allocator a = MakeAllocator();
  Allocator b = MakeAllocator();
  const std::string text(40, 'm');
  {
    string_t source(text.data(), text.size(), abi_v1_allocator(Iface(a)));
    const char* block = source.data();
    // The block changes owner without an allocation or a copy.
    string_t moved(std::move(source));
    EXPECT_EQ(moved.data(), block);
    EXPECT_EQ(a->allocations(), 1u);
    EXPECT_EQ(moved.get_allocator().get(), Iface(a));
    // The moved-from string keeps its reference, so it can be used again: handle, source and moved
    // make three.
    EXPECT_EQ(a->refs(), 3u);
    EXPECT_TRUE(source.empty());
    EXPECT_TRUE(source.is_inline());
    EXPECT_EQ(source.capacity(), 15u);
    EXPECT_EQ(source.get_allocator().get(), Iface(a));
    EXPECT_EQ(source.c_str()[0], '\0');

    // Move assignment: the target's block and allocator go, the source's block comes over.
    string_t target(text.data(), text.size(), abi_v1_allocator(Iface(b)));
    target = std::move(moved);
    EXPECT_EQ(target.data(), block);
    EXPECT_EQ(target.get_allocator().get(), Iface(a));
    EXPECT_EQ(b->live_blocks(), 0u);
    EXPECT_EQ(b->refs(), 1u);
    EXPECT_TRUE(moved.empty());
    EXPECT_TRUE(moved.is_inline());
    EXPECT_EQ(moved.get_allocator().get(), Iface(a));

    // Inline text is copied.
    string_t small("abc", 3, abi_v1_allocator(Iface(b)));
    // Inline text sits inside the object and cannot be handed over by pointer. The block that came
    // from source by way of moved is freed here, on its own allocator.
    target = std::move(small);
    EXPECT_TRUE(target.is_inline());
    EXPECT_EQ(target.view(), "abc");
    EXPECT_EQ(target.get_allocator().get(), Iface(b));
    EXPECT_EQ(a->live_blocks(), 0u);
    EXPECT_TRUE(small.empty());

    string_t& alias = target;
    target = std::move(alias);
    EXPECT_EQ(target.view(), "abc");
    EXPECT_EQ(target.get_allocator().get(), Iface(b));

    string_t heap(text.data(), text.size());
    string_t& heap_alias = heap;
    // Self-move with a heap block: freeing the target's block before taking the source's would
    // lose the text.
    heap = std::move(heap_alias);
    EXPECT_EQ(heap.view(), text);
  }
  EXPECT_EQ(a->refs(), 1u);
  EXPECT_EQ(b->refs(), 1u);
  EXPECT_EQ(b->live_blocks(), 0u);
}

TEST(FrameworkString, SwapExchangesTextAndAllocatorWithoutCounting) {
  Allocator a = MakeAllocator();
  Allocator b = MakeAllocator();
  {
    abi_v1_allocator holder_a(Iface(a)), holder_b(Iface(b));
    holder_a.swap(holder_b);
    EXPECT_EQ(holder_a.get(), Iface(b));
    EXPECT_EQ(holder_b.get(), Iface(a));
    // Handle and holder make two; the swap exchanges the pointers and leaves both counts alone.
    EXPECT_EQ(a->refs(), 2u);
    EXPECT_EQ(b->refs(), 2u);
  }
  const std::string text(40, 's');
  string_t heap(text.data(), text.size(), abi_v1_allocator(Iface(a)));
  string_t small("small", 5, abi_v1_allocator(Iface(b)));
  const char* block = heap.data();
  // One side is on the heap and the other inline. The block passes over by pointer, but the inline
  // characters must be copied and the data pointer aimed at the new object's own buffer.
  heap.swap(small);
  EXPECT_EQ(heap.view(), "small");
  EXPECT_TRUE(heap.is_inline());
  EXPECT_EQ(heap.get_allocator().get(), Iface(b));
  EXPECT_EQ(small.data(), block);
  EXPECT_EQ(small.get_allocator().get(), Iface(a));
  EXPECT_EQ(a->refs(), 2u);
  EXPECT_EQ(b->refs(), 2u);
}

// Strong exception guarantee: a failed request leaves text, block, capacity and allocator as they
// were. The initial lengths 15 and 30 fill the inline buffer or an exact block, so the operations
// cannot avoid allocating.
TEST(FrameworkString, FailedAllocationLeavesStringUnchanged) {
  const std::string text(100, 'f');
  enum class Source { kNone, kSameAllocator, kOtherAllocator };
  struct Case {
    const char* name;
    std::size_t initial;  // length of the target's text
    Source source;        // a 31-character source, made before the failure is armed
    std::function<void(string_t&, const string_t&)> op;
  };
  const Case cases[] = {
      {"16th character", 15, Source::kNone, [](string_t& s, auto&) { s.push_back('x'); }},
      {"append to full heap block", 30, Source::kNone, [&](string_t& s, auto&) { s.append(text.data(), 20); }},
      {"append own text", 30, Source::kNone, [](string_t& s, auto&) { s.append(s.data(), 10); }},
      {"append fill", 15, Source::kNone, [](string_t& s, auto&) { s.append_fill(5, L'x'); }},
      {"insert", 30, Source::kNone, [&](string_t& s, auto&) { s.insert(3, text.data(), text.data() + 5); }},
      {"insert own range", 30, Source::kNone, [](string_t& s, auto&) { s.insert(3, s.begin(), s.begin() + 5); }},
      {"reserve_extra", 5, Source::kNone, [](string_t& s, auto&) { s.reserve_extra(50); }},
      {"copy-assign, same allocator", 30, Source::kSameAllocator, [](string_t& s, auto& src) { s = src; }},
      {"copy-assign, other allocator", 30, Source::kOtherAllocator, [](string_t& s, auto& src) { s = src; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Allocator a = MakeAllocator();
    Allocator b = MakeAllocator();
    string_t s(text.data(), c.initial, abi_v1_allocator(Iface(a)));
    // Without a source string the failure is armed on a, which the target uses.
    const Allocator& source_allocator = c.source == Source::kOtherAllocator ? b : a;
    // 31 characters exceed the target's capacity of 30, so even an assignment with the same
    // allocator needs a new block.
    string_t source = c.source == Source::kNone
                          ? string_t()
                          : string_t(text.data(), 31, abi_v1_allocator(Iface(source_allocator)));
    const Snapshot before = Snap(s);
    const std::size_t live_a = a->live_blocks();
    const std::size_t live_b = b->live_blocks();
    // FailAt takes a request number counted from the allocator's creation, so this picks the next
    // one. It must come after the strings are built.
    source_allocator->FailAt(source_allocator->allocations() + 1);

    EXPECT_THROW(c.op(s, source), std::bad_alloc);
    EXPECT_EQ(Snap(s), before);
    EXPECT_EQ(s.c_str()[s.size()], '\0');
    // Equal counts show that no half-finished block leaked and that the target's block was not
    // freed early.
    EXPECT_EQ(a->live_blocks(), live_a);
    EXPECT_EQ(b->live_blocks(), live_b);
  }
}

TEST(FrameworkString, OverflowThrowsLengthErrorAndLeavesStringUnchanged) {
  struct Case {
    const char* name;
    std::function<void(string_t&)> op;
    const char* what;
  };
  // The sums leave the range of size_t in several ways. Inserting kMax - 4 into 20 characters
  // wraps to 15, which would seem to fit in the capacity of 20; reserve_extra reaches kMax without
  // wrapping, but the terminator no longer fits. So lengths must be checked before they are added.
  const Case cases[] = {
      {"counted constructor", [](string_t&) { string_t("x", kMax); }, "uvo::basic_string_t constructor"},
      {"fill constructor", [](string_t&) { string_t(kMax, 'x'); }, "uvo::basic_string_t fill constructor"},
      {"reserve_extra", [](string_t& s) { s.reserve_extra(kMax - s.size()); }, "uvo::basic_string_t::reserve_extra()"},
      {"append", [](string_t& s) { s.append(s.data(), Opaque(kMax - 2)); }, "uvo::basic_string_t::reserve_extra()"},
      {"resize_extra_at", [](string_t& s) { s.resize_extra_at(1, Opaque(kMax - 3)); },
       "uvo::basic_string_t::resize_extra_at"},
      {"insert of copies", [](string_t& s) { s.insert(0, Opaque(kMax - 4), 'x'); }, "uvo::basic_string_t::insert"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    string_t s("0123456789abcdefghij", 20);
    const Snapshot before = Snap(s);
    try {
      c.op(s);
      ADD_FAILURE() << "no exception";
    } catch (const std::length_error& e) {
      // The text names the operation that made the check: append reports reserve_extra, which it
      // goes through.
      EXPECT_STREQ(e.what(), c.what);
    }
    EXPECT_EQ(Snap(s), before);
  }
}

TEST(FrameworkString, LargestLength) {
  // Up to the largest length the request reaches the allocator (which refuses it here); one more
  // unit is a length error.
  Allocator a = MakeAllocator();
  // Sticky, because several requests below must fail in turn.
  a->FailAt(1, /*sticky=*/true);
  abi_v1_allocator al(Iface(a));

  string_t narrow(al);
  EXPECT_THROW(narrow.reserve_extra(kMax - 2), std::bad_alloc);
  EXPECT_THROW(narrow.reserve_extra(kMax - 1), std::length_error);

  u16string_t wide(al);
  // With the terminator this is 0x7FFFFFFFFFFFFFFF units, or 0xFFFFFFFFFFFFFFFE bytes, which still
  // fits in size_t. One more unit makes 2^64 bytes, which would wrap to 0.
  EXPECT_THROW(wide.reserve_extra(0x7FFFFFFFFFFFFFFEu), std::bad_alloc);
  EXPECT_THROW(wide.reserve_extra(0x7FFFFFFFFFFFFFFFu), std::length_error);
  // Three units fit inline, so the failing allocator is not asked.
  wide.append(u"abc", 3);
  // The limit is on the total length, so the three units present reduce what may be added.
  EXPECT_THROW(wide.reserve_extra(0x7FFFFFFFFFFFFFFEu - 3), std::bad_alloc);
  EXPECT_THROW(wide.reserve_extra(0x7FFFFFFFFFFFFFFEu - 2), std::length_error);
  EXPECT_EQ(wide.view(), u"abc");
}

TEST(FrameworkString, AppendFill) {
  // The fill is a wide character that is converted through the locale, so the UTF-8 locale has to
  // last for the whole test.
  Utf8Locale locale;
  {
    string_t s("ab", 2);
    s.append_fill(0, L'x');
    EXPECT_EQ(s.view(), "ab");
    s.append_fill(3, L'x');
    EXPECT_EQ(s.view(), "abxxx");
    s.append_fill(3, L'\u00e9');  // two bytes in UTF-8: not a single-byte fill
    EXPECT_EQ(s.view(), "abxxx");
    s.append_fill(20, L'-');
    EXPECT_EQ(s.view(), "abxxx--------------------");
  }
  {
    u16string_t s(u"ab", 2);
    s.append_fill(0, L'x');
    s.append_fill(2, L'\u00e9');
    EXPECT_EQ(s.view(), u"ab\u00e9\u00e9");
    // This character takes two UTF-16 units, so it cannot serve as a one-unit fill and nothing is
    // appended.
    s.append_fill(2, static_cast<wchar_t>(0x1F600));
    EXPECT_EQ(s.view(), u"ab\u00e9\u00e9");
  }
}

}  // namespace
