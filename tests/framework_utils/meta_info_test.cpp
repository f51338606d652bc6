/*
 * Checks the records that describe serializable types, the descriptors that create and copy
 * objects through untyped pointers, the helpers that resize arrays and vectors, and the holder
 * that ties an object to its type and allocator. The layout test reads raw bytes at fixed offsets,
 * since the records must have the same memory image under two readings. The other tests use a
 * counting allocator: they compare live blocks before and after an action, or make a chosen
 * allocation fail. Destroying an object and freeing its block are separate steps unless a holder
 * does both.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>

#include "component/uvo/rtl/result.h"
#include "component/uvo/serialization/meta_info.h"
#include "component/uvo/serialization/object_holder.h"
#include "component/uvo/serialization/vector_helper.h"
#include "component/uvo/types/string.h"
#include "component/uvo/types/vector.h"
#include "testhost/allocator.h"

namespace {

using uvo::serialization::field_info_t;
using uvo::serialization::meta_entry_t;
using uvo::serialization::meta_info_t;
using uvo::serialization::object_holder_t;
using uvo::serialization::type_ref_t;
using uvo::types::string_t;
using uvo::types::u16string_t;
using uvo::types::vector_t;

// A plain 24-byte record.
struct verdict_t {
  // Two 8-byte and two 4-byte members fill 24 bytes without padding, so whole records can be
  // compared with memcmp.
  std::uint64_t id;
  std::uint32_t revision;
  std::uint32_t type;
  std::uint64_t stamp;
};

// A record with members that own memory.
struct named_t {
  // The default of 6 lets a test tell a record that was default-constructed from one that was
  // merely zeroed.
  std::uint8_t version = 6;
  string_t name;
  vector_t<std::uint32_t> values;
};

// Copying the bytes out avoids reading through a pointer of the wrong type or alignment.
template <class T>
T read_at(const void* base, std::size_t offset) {
  T v;
  std::memcpy(&v, static_cast<const char*>(base) + offset, sizeof(T));
  return v;
}

// The range is half open: to itself is not read, and an empty range counts as zero.
bool zero_bytes(const void* base, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    if (static_cast<const unsigned char*>(base)[i] != 0) return false;
  }
  return true;
}

// Only id is described here, which is enough for the layout checks. The second entry ends the list
// through kFieldEnd in its third member, not through its null name.
field_info_t verdict_fields[] = {
    {uvo::serialization::kCodeU64, "id", 0, 0, 8, {}, nullptr, nullptr},
    {0, nullptr, uvo::serialization::kFieldEnd, 0, 0, {}, nullptr, nullptr},
};
// constinit makes the compiler reject an entry that would need code at start-up, so it is complete
// before any dynamic initializer runs.
constinit meta_entry_t<verdict_t> verdict_entry{0x7359C185, "verdict_info_t", verdict_fields};
// A nested type reference points at a slot of this array rather than at the record, which is why
// the layout test dereferences twice to reach the type id.
meta_info_t* verdict_registry[1] = {&verdict_entry.info};
// The field table is null because the tests use this entry for its descriptor and identity alone.
constinit meta_entry_t<named_t> named_entry{0x12345678, "named_t", nullptr};

// The type record reads as {u32 id, 4 zero bytes, name, u64 size, fields, descriptor} and is
// followed by its descriptor object and two zero words; a field's u64 size also reads as a
// u32 followed by zero padding; a type reference's leading u64 2 reads as u32 2 and zeros.
TEST(MetaInfo, MemoryImagesFitBothReadings) {
  // Offsets here are in bytes and assume 8-byte pointers. A member added, dropped or reordered in
  // the record shifts them and fails the test.
  const void* e = &verdict_entry;
  EXPECT_EQ(read_at<std::uint32_t>(e, 0), 0x7359C185u);
  EXPECT_TRUE(zero_bytes(e, 4, 8));
  EXPECT_STREQ(read_at<const char*>(e, 8), "verdict_info_t");
  EXPECT_EQ(read_at<std::uint64_t>(e, 16), 24u);
  EXPECT_EQ(read_at<const void*>(e, 24), verdict_fields);
  // The descriptor pointer leads back into the same entry, 40 bytes from its start, so a bytewise
  // copy of the entry would still point at the original's descriptor.
  EXPECT_EQ(read_at<const void*>(e, 32), static_cast<const char*>(e) + 40);
  EXPECT_EQ(static_cast<const void*>(verdict_entry.info.descriptor), static_cast<const void*>(&verdict_entry.descriptor_object));
  EXPECT_TRUE(zero_bytes(e, 48, 64));

  const void* f = &verdict_fields[0];
  EXPECT_EQ(read_at<std::uint32_t>(f, 24), 8u);
  EXPECT_TRUE(zero_bytes(f, 28, 48));
  EXPECT_TRUE(zero_bytes(&verdict_fields[1], 0, 16));
  // The end marker sits in the 4 bytes at offset 16, and the rest of the 64-byte entry is zero.
  EXPECT_EQ(read_at<std::uint32_t>(&verdict_fields[1], 16), 0xFFFFFFFFu);
  EXPECT_TRUE(zero_bytes(&verdict_fields[1], 20, 64));

  const void* r = &uvo::serialization::plain_u64_type_ref;
  EXPECT_EQ(read_at<std::uint32_t>(r, 0), 2u);
  EXPECT_TRUE(zero_bytes(r, 4, 8));
  EXPECT_EQ(read_at<std::uint32_t>(r, 8), 0x02000000u);
  EXPECT_EQ(read_at<std::uint32_t>(r, 12), 2u);
  EXPECT_EQ(read_at<std::uint64_t>(r, 16), 8u);
  // These 16 bytes are the value_type and entry pointers, both null for a plain reference; the
  // descriptor pointer follows at 40.
  EXPECT_TRUE(zero_bytes(r, 24, 40));
  EXPECT_EQ(read_at<const void*>(r, 40), static_cast<const char*>(r) + 48);

  // A reference of an optional 64-bit field: its value type is the plain reference and its
  // own descriptor object follows it.
  static uvo::serialization::type_ref_entry_t<unsigned long> optional_ref{uvo::serialization::kRefCustom,
                                                                          &uvo::serialization::plain_u64_type_ref.ref};
  EXPECT_EQ(optional_ref.ref.value_type->flags, uvo::serialization::kRefPlain);
  EXPECT_EQ(optional_ref.ref.value_type->size, 8u);
  static const type_ref_t nested{2, uvo::serialization::kRefNested, 2, 24, nullptr, &verdict_registry[0], nullptr};
  EXPECT_EQ((*nested.entry)->type_id, 0x7359C185u);
}

// With no source, Construct leaves a scalar's bytes as they were. A record behaves differently and
// is zeroed, as the next test shows.
TEST(Descriptor, ScalarCopiesAndLeavesUnsourcedValuesAlone) {
  auto alloc = testhost::make<testhost::CountingAllocatorImpl>();
  uvo::SerObjDescriptorHelper& d = uvo::serialization::plain_u64_type_ref.descriptor_object;
  std::uint64_t place = 0xAAAAAAAAAAAAAAAAu;
  d.Construct(&place, nullptr);
  EXPECT_EQ(place, 0xAAAAAAAAAAAAAAAAu);
  std::uint64_t source = 77;
  d.Construct(&place, &source);
  EXPECT_EQ(place, 77u);

  void* created = d.Create(&source, alloc.get());
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(alloc->last_size(), 8u);
  EXPECT_EQ(*static_cast<std::uint64_t*>(created), 77u);
  std::uint64_t target = 0;
  // Move reports success as 1. The source object still has to be destroyed and its block freed by
  // the caller.
  EXPECT_EQ(d.Move(created, &target), 1);
  EXPECT_EQ(target, 77u);
  d.Destroy(created);
  alloc->Deallocate(created);

  // FailAt takes the running number of an allocation, so one more than the count so far is the
  // next one. When the object's own block cannot be had, Create returns null instead of throwing.
  alloc->FailAt(alloc->allocations() + 1);
  EXPECT_EQ(d.Create(&source, alloc.get()), nullptr);
}

TEST(Descriptor, PlainRecordIsZeroedCopiedAndMoved) {
  auto alloc = testhost::make<testhost::CountingAllocatorImpl>();
  uvo::SerObjDescriptorHelper& d = *verdict_entry.info.descriptor;
  unsigned char raw[sizeof(verdict_t)];
  // Filling with 0xFF first makes any byte that Construct does not clear show up.
  std::memset(raw, 0xFF, sizeof(raw));
  d.Construct(raw, nullptr);
  EXPECT_TRUE(zero_bytes(raw, 0, sizeof(raw)));

  verdict_t source{1, 2, 3, 4};
  void* created = d.Create(&source, alloc.get());
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(alloc->last_size(), 24u);
  EXPECT_EQ(std::memcmp(created, &source, sizeof(source)), 0);
  verdict_t target{};
  d.Assign(created, &target);
  EXPECT_EQ(target.stamp, 4u);
  verdict_t moved{};
  EXPECT_EQ(d.Move(&target, &moved), 1);
  EXPECT_EQ(moved.revision, 2u);
  d.Destroy(created);
  alloc->Deallocate(created);
}

TEST(Descriptor, RecordsWithOwnedMembersCopyDeeplyAndCleanUpAfterFailure) {
  auto alloc = testhost::make<testhost::CountingAllocatorImpl>();
  uvo::SerObjDescriptorHelper& d = *named_entry.info.descriptor;
  named_t source;
  // The text is too long for the string's inline room, so a copy needs a block of its own and the
  // data pointers can be compared.
  source.name = string_t("a name that does not fit inline", uvo::abi_v1_allocator(alloc.get()));
  source.values = vector_t<std::uint32_t>({1, 2, 3}, uvo::abi_v1_allocator(alloc.get()));
  // Taken after the source has its blocks, so the later checks count only what the descriptor
  // leaves behind.
  std::size_t live = alloc->live_blocks();

  void* created = d.Create(nullptr, alloc.get());
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(static_cast<named_t*>(created)->version, 6);
  // The target must already be a constructed object, since Assign replaces the contents of live
  // members; Create with no source provides one.
  d.Assign(&source, created);
  EXPECT_EQ(static_cast<named_t*>(created)->name.view(), source.name.view());
  EXPECT_NE(static_cast<named_t*>(created)->name.data(), source.name.data());
  d.Destroy(created);
  alloc->Deallocate(created);
  EXPECT_EQ(alloc->live_blocks(), live);

  // The record's block comes first; the copy of the name then fails: the block goes back.
  alloc->FailAt(alloc->allocations() + 2);
  EXPECT_THROW(d.Create(&source, alloc.get()), std::bad_alloc);
  EXPECT_EQ(alloc->live_blocks(), live);
}

// Create builds through the descriptor's own Construct, which a derived descriptor replaces.
TEST(Descriptor, CreateUsesTheReplacedConstruct) {
  struct marking : uvo::SerObjDescriptorImpl<verdict_t> {
    // The value 9 could not come from the usual path, which zeroes a record built without a
    // source.
    void Construct(void* place, const void*) override { ::new (place) verdict_t{9, 9, 9, 9}; }
  } d;
  auto alloc = testhost::make<testhost::CountingAllocatorImpl>();
  void* created = d.Create(nullptr, alloc.get());
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(static_cast<verdict_t*>(created)->id, 9u);
  // Destroy can be left out here because verdict_t has a trivial destructor.
  alloc->Deallocate(created);
}

// The length comes from the helper's type and not from the memory passed in: asked about the
// 16-byte array, the helper for 8 bytes still answers 8. Resize therefore only confirms a length
// and changes nothing.
TEST(VectorHelper, FixedArraysAcceptOnlyTheirLength) {
  auto& h16 = uvo::SerVectorHelperImpl<unsigned char[16]>::instance();
  auto& h32 = uvo::SerVectorHelperImpl<unsigned char[32]>::instance();
  unsigned char a16[16] = {};
  unsigned char a32[32] = {};
  std::uint32_t n = 0;
  void* element = nullptr;
  // Starting from a valid pointer shows that GetElementDescriptor writes null even when it answers
  // eNotFound.
  uvo::SerObjDescriptorHelper* descriptor = &verdict_entry.descriptor_object;

  EXPECT_EQ(h16.Resize(a16, 16), uvo::sOk);
  EXPECT_EQ(h16.Resize(a16, 15), uvo::eUnexpected);
  EXPECT_EQ(h16.Resize(nullptr, 16), uvo::eInvalidArgument);
  EXPECT_EQ(h16.GetSize(a16, &n), uvo::sOk);
  EXPECT_EQ(n, 16u);
  EXPECT_EQ(h16.GetSize(a16, nullptr), uvo::eInvalidArgument);
  EXPECT_EQ(h32.GetElement(a32, 31, &element), uvo::sOk);
  EXPECT_EQ(element, &a32[31]);
  EXPECT_EQ(h32.GetElement(a32, 32, &element), uvo::eInvalidArgument);
  EXPECT_EQ(h32.GetElement(nullptr, 0, &element), uvo::eInvalidArgument);
  EXPECT_EQ(h32.GetElementDescriptor(&descriptor), uvo::eNotFound);
  EXPECT_EQ(descriptor, nullptr);
  EXPECT_EQ(h32.GetElementSize(&n), uvo::sOk);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(uvo::SerVectorHelperImpl<unsigned char[8]>::instance().GetSize(a16, &n), uvo::sOk);
  EXPECT_EQ(n, 8u);
}

// The capacities fit one rule: the old count plus the larger of the old count and the number
// added, with at least 4. From 1 to 5 elements that is 1 + 4 = 5, and from 5 to 6 it is 5 + 5 =
// 10.
TEST(VectorHelper, VectorsGrowByTheirRuleAndShrinkByDestroying) {
  auto& hu32 = uvo::SerVectorHelperImpl<vector_t<std::uint32_t>>::instance();
  vector_t<std::uint32_t> v;
  ASSERT_EQ(hu32.Resize(&v, 1), uvo::sOk);
  EXPECT_EQ(v.size(), 1u);
  EXPECT_EQ(v.capacity(), 4u);
  EXPECT_EQ(v[0], 0u);
  ASSERT_EQ(hu32.Resize(&v, 5), uvo::sOk);
  // Asking for the present size succeeds and leaves the capacity at 5.
  ASSERT_EQ(hu32.Resize(&v, 5), uvo::sOk);
  EXPECT_EQ(v.capacity(), 5u);  // the old count 1 was below the 4 added
  ASSERT_EQ(hu32.Resize(&v, 6), uvo::sOk);
  EXPECT_EQ(v.capacity(), 10u);
  std::uint32_t n = 0;
  EXPECT_EQ(hu32.GetSize(&v, &n), uvo::sOk);
  EXPECT_EQ(n, 6u);
  void* element = nullptr;
  EXPECT_EQ(hu32.GetElement(&v, 5, &element), uvo::sOk);
  EXPECT_EQ(element, &v[5]);
  EXPECT_EQ(hu32.GetElement(&v, 6, &element), uvo::eInvalidArgument);
  EXPECT_EQ(hu32.GetElementSize(&n), uvo::sOk);
  EXPECT_EQ(n, 4u);

  auto alloc = testhost::make<testhost::CountingAllocatorImpl>();
  auto& hs = uvo::SerVectorHelperImpl<vector_t<u16string_t>>::instance();
  vector_t<u16string_t> strings;
  // Only the strings use the counting allocator; the vector's own storage does not, so the count
  // of live blocks equals the number of strings.
  for (int i = 0; i < 3; ++i) strings.push_back(u16string_t(u"longer than seven units", uvo::abi_v1_allocator(alloc.get())));
  EXPECT_EQ(alloc->live_blocks(), 3u);
  ASSERT_EQ(hs.Resize(&strings, 1), uvo::sOk);
  EXPECT_EQ(strings.size(), 1u);
  EXPECT_EQ(alloc->live_blocks(), 1u);
  // Growing again appends empty strings; the two destroyed by the shrink do not come back.
  ASSERT_EQ(hs.Resize(&strings, 3), uvo::sOk);
  EXPECT_TRUE(strings[2].empty());
  uvo::SerObjDescriptorHelper* descriptor = &verdict_entry.descriptor_object;
  EXPECT_EQ(hs.GetElementDescriptor(&descriptor), uvo::eNotFound);
  EXPECT_EQ(descriptor, nullptr);
  EXPECT_EQ(hs.GetElementDescriptor(nullptr), uvo::eInvalidArgument);
  EXPECT_EQ(hs.GetElementSize(&n), uvo::sOk);
  EXPECT_EQ(n, 48u);
  EXPECT_EQ(hs.Resize(nullptr, 1), uvo::eInvalidArgument);
}

// Growth has to obtain the new block before it touches the old one. The failure then comes back as
// a result code, with the data pointer, size and contents unchanged.
TEST(VectorHelper, FailedGrowthReportsOutOfMemoryAndKeepsTheVector) {
  auto alloc = testhost::make<testhost::CountingAllocatorImpl>();
  auto& h = uvo::SerVectorHelperImpl<vector_t<std::uint8_t>>::instance();
  vector_t<std::uint8_t> v({1, 2, 3, 4}, uvo::abi_v1_allocator(alloc.get()));
  const std::uint8_t* before = v.data();
  alloc->FailAt(alloc->allocations() + 1);
  EXPECT_EQ(h.Resize(&v, 100), uvo::eOutOfMemory);
  EXPECT_EQ(v.data(), before);
  EXPECT_EQ(v.size(), 4u);
  EXPECT_EQ(v[3], 4);
}

TEST(ObjectHolder, ResetDestroysAndFreesOnlyOwnedObjects) {
  // These bytes are never initialised. With a null allocator, reset must drop the pointer without
  // running a destructor over them or freeing them.
  unsigned char unowned[sizeof(verdict_t)];
  object_holder_t plain(unowned, &verdict_entry.info, nullptr);
  plain.reset();
  EXPECT_EQ(plain.object, nullptr);
  EXPECT_EQ(plain.type, &verdict_entry.info);

  auto alloc = testhost::make<testhost::CountingAllocatorImpl>();
  named_t source;
  source.name = string_t("held by the record, outside the inline room", uvo::abi_v1_allocator(alloc.get()));
  // Read once source.name exists, so a reference held by that string is already part of the
  // baseline.
  std::uint32_t refs = alloc->refs();
  {
    object_holder_t owned(named_entry.info.descriptor->Create(&source, alloc.get()), &named_entry.info, alloc.get());
    EXPECT_EQ(alloc->live_blocks(), 3u);  // source name, record, copied name
    // Type and allocator stay set after reset; only the object goes, together with its record
    // block and copied name. The block left over belongs to source.
    owned.reset();
    EXPECT_EQ(alloc->live_blocks(), 1u);
    EXPECT_EQ(owned.object, nullptr);
    EXPECT_EQ(owned.allocator.get(), alloc.get());
    EXPECT_EQ(owned.type, &named_entry.info);
  }
  EXPECT_EQ(alloc->refs(), refs);
}

}  // namespace
