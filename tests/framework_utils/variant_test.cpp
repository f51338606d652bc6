/*
 * Checks a tagged value that can hold scalars, strings, byte vectors, counted interfaces, owned
 * records or plain references to outside data. Copies are the main concern: owned contents are
 * duplicated with their source's allocator, interfaces gain a reference, and references copy just
 * the pointer. A failed copy must leave the target as it was. Block and reference counts are
 * compared around inner scopes, so that the variants' destructors have run before the final check.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "component/uvo/serialization/meta_info.h"
#include "component/uvo/serialization/object_holder.h"
#include "component/uvo/types/variant.h"
#include "testhost/allocator.h"

namespace {

using uvo::serialization::object_holder_t;
using uvo::types::string_t;
using uvo::types::variant_t;
using uvo::types::vector_t;
namespace kind = uvo::types::variant_kind;

// The string member makes this record own memory, so a bytewise copy would leave two records
// sharing one label.
struct record_t {
  std::uint32_t id = 0;
  string_t label;
};

constinit uvo::serialization::meta_entry_t<record_t> record_entry{0x0BADF00D, "record_t", nullptr};

class Variant : public ::testing::Test {
 protected:
  // Returns a holder that owns a descriptor-made copy; source dies on return, and its label block
  // goes with it. A label too long for the inline room leaves two live blocks, the record and its
  // text.
  object_holder_t make_record(const char* label) {
    record_t source;
    source.id = 7;
    source.label = string_t(label, uvo::abi_v1_allocator(alloc_.get()));
    void* object = record_entry.info.descriptor->Create(&source, alloc_.get());
    EXPECT_NE(object, nullptr);
    return object_holder_t(object, &record_entry.info, alloc_.get());
  }

  // A fresh allocator for each test. As a fixture member it outlives the variants declared in a
  // test body.
  uvo::ref_ptr<testhost::CountingAllocator> alloc_ = testhost::make<testhost::CountingAllocatorImpl>();
};

TEST_F(Variant, StartsEmptyAndKeepsScalarsByWidth) {
  variant_t v;
  EXPECT_EQ(v.kind(), kind::empty);
  v.set_i16(-2);
  EXPECT_EQ(v.kind(), kind::i16);
  EXPECT_EQ(v.scalar<std::int16_t>(), -2);
  v.set_datetime(116444736000000000);
  variant_t copy(v);
  EXPECT_EQ(copy.kind(), kind::datetime);
  EXPECT_EQ(copy.scalar<std::int64_t>(), 116444736000000000);
  v.set_bool(true);
  // Assignment replaces the kind along with the value: copy held a datetime and becomes a boolean,
  // and later takes the 16-byte value.
  copy = v;
  EXPECT_EQ(copy.kind(), kind::boolean);
  EXPECT_TRUE(copy.as_bool());
  std::uint8_t sixteen[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  v.set_value128(sixteen);
  copy = v;
  EXPECT_EQ(std::memcmp(copy.value128(), sixteen, 16), 0);
}

// Two variants of one owned record hold two records: each frees its own.
TEST_F(Variant, RecordHoldersCopyThroughTheDescriptor) {
  std::size_t live = alloc_->live_blocks();
  std::uint32_t refs = alloc_->refs();
  {
    variant_t a;
    a.set_holder(make_record("a label that needs a heap block"));
    variant_t b(a);
    ASSERT_EQ(b.kind(), kind::holder);
    EXPECT_NE(b.holder().object, a.holder().object);
    EXPECT_EQ(b.holder().type, &record_entry.info);
    EXPECT_EQ(b.holder().allocator.get(), alloc_.get());
    auto* copied = static_cast<record_t*>(b.holder().object);
    EXPECT_EQ(copied->id, 7u);
    EXPECT_EQ(copied->label.view(), "a label that needs a heap block");
    EXPECT_NE(copied->label.data(), static_cast<record_t*>(a.holder().object)->label.data());

    // In place: the old record is destroyed and freed once the copy exists.
    variant_t c;
    c.set_holder(make_record("another label outside the inline room"));
    // Three records with heap labels are alive here, six blocks in all. The assignment adds two
    // for the copy and frees the two of c's old record, so the count is the same afterwards.
    std::size_t before = alloc_->live_blocks();
    c = a;
    EXPECT_EQ(alloc_->live_blocks(), before);
    EXPECT_EQ(static_cast<record_t*>(c.holder().object)->label.view(), "a label that needs a heap block");

    // A move hands over the record and empties its source, so c no longer has anything to free.
    variant_t moved(std::move(c));
    EXPECT_EQ(c.kind(), kind::empty);
    EXPECT_EQ(moved.kind(), kind::holder);
  }
  EXPECT_EQ(alloc_->live_blocks(), live);
  EXPECT_EQ(alloc_->refs(), refs);
}

TEST_F(Variant, RecordCopyFailureLeavesTheTargetAlone) {
  variant_t a;
  a.set_holder(make_record("a label that needs a heap block"));
  variant_t b;
  b.set_string("kept");
  // The next allocation is the block for the copied record. The descriptor's Create reports that
  // failure as null, and the variant turns it into bad_alloc before it gives up its string.
  alloc_->FailAt(alloc_->allocations() + 1);
  EXPECT_THROW(b = a, std::bad_alloc);
  EXPECT_EQ(b.kind(), kind::string);
  EXPECT_EQ(b.string().view(), "kept");
  alloc_->FailNever();

  // An owned object without a type cannot be copied.
  variant_t untyped;
  untyped.set_holder(object_holder_t(alloc_->Allocate(8, 8), nullptr, alloc_.get()));
  // The braces matter: with parentheses the statement would declare a new variable named untyped
  // instead of copying the existing one.
  EXPECT_THROW(variant_t{untyped}, std::invalid_argument);
}

TEST_F(Variant, InterfacesAreCounted) {
  auto other = testhost::make<testhost::CountingAllocatorImpl>();
  std::uint32_t refs = alloc_->refs();
  {
    variant_t a;
    // The allocator serves here simply as an interface whose reference count can be read.
    a.set_object(alloc_.get());
    EXPECT_EQ(alloc_->refs(), refs + 1);
    variant_t b(a);
    EXPECT_EQ(alloc_->refs(), refs + 2);
    b.set_object(other.get());
    EXPECT_EQ(alloc_->refs(), refs + 1);
    // One reference belongs to the local pointer and one to b; assigning a to b then releases the
    // latter.
    EXPECT_EQ(other->refs(), 2u);
    b = a;
    EXPECT_EQ(other->refs(), 1u);
    EXPECT_EQ(b.object(), a.object());
  }
  EXPECT_EQ(alloc_->refs(), refs);
}

TEST_F(Variant, StringsAndVectorsAreCopiedWithTheirAllocator) {
  variant_t s;
  s.set_string(string_t("text long enough for the heap", uvo::abi_v1_allocator(alloc_.get())));
  variant_t t(s);
  EXPECT_EQ(t.string().view(), "text long enough for the heap");
  EXPECT_NE(t.string().data(), s.string().data());
  EXPECT_EQ(t.string().get_allocator().get(), alloc_.get());
  variant_t u;
  u.set_u16string(u"wide");
  // The target held a narrow string, so that has to be destroyed before the wide one takes its
  // place.
  t = u;
  EXPECT_EQ(t.kind(), kind::u16string);
  EXPECT_EQ(t.u16string().view(), u"wide");

  // Five pushes grow the capacity from 4 to 8, which leaves spare room that the copy is expected
  // not to reproduce.
  vector_t<std::uint8_t> bytes(uvo::abi_v1_allocator(alloc_.get()));
  for (std::uint8_t i = 0; i < 5; ++i) bytes.push_back(i);
  EXPECT_EQ(bytes.capacity(), 8u);
  variant_t a;
  a.set_bytes(bytes);
  EXPECT_EQ(a.bytes().capacity(), 5u);  // exactly the source's size
  EXPECT_EQ(a.bytes().get_allocator().get(), alloc_.get());
  // After the assignment, the one block more than this is b's copy of the five bytes.
  std::size_t live = alloc_->live_blocks();
  variant_t b;
  b.emplace_bytes().push_back(9);
  b = a;  // the old storage is freed
  EXPECT_EQ(b.bytes().size(), 5u);
  EXPECT_EQ(b.bytes()[4], 4);
  EXPECT_EQ(alloc_->live_blocks(), live + 1);
}

TEST_F(Variant, ReferencesAreNotOwned) {
  std::uint8_t byte = 0x5A;
  {
    variant_t r;
    r.set_reference(kind::u8, &byte);
    EXPECT_EQ(r.kind(), 0x4007u);
    variant_t copy(r);
    EXPECT_EQ(copy.reference(), &byte);
    // Locals die in reverse order, so bytes is gone before copy, which still points at it. A
    // variant's destructor must therefore not touch what it refers to.
    vector_t<std::uint8_t> bytes{1, 2};
    copy.set_reference(kind::byte_vector, &bytes);
    EXPECT_EQ(copy.kind(), 0x5007u);
    variant_t again(copy);
    EXPECT_EQ(again.reference(), &bytes);
  }
  EXPECT_EQ(byte, 0x5A);
}

TEST_F(Variant, UnknownKindsAreNotCopied) {
  variant_t odd;
  const std::uint32_t unknown = 18;
  // The kind occupies the first four bytes of a variant, so overwriting them forges one that no
  // setter would produce. The target must keep its i32 when such a value is refused.
  std::memcpy(static_cast<void*>(&odd), &unknown, sizeof(unknown));  // as a host might hand one over
  ASSERT_EQ(odd.kind(), unknown);
  variant_t target;
  target.set_i32(5);
  EXPECT_THROW(target = odd, std::invalid_argument);
  EXPECT_EQ(target.kind(), kind::i32);
  EXPECT_THROW(variant_t{odd}, std::invalid_argument);
}

}  // namespace
