// The value engine: varints, ranges, and destroying and copying values by walking their
// packed descriptions, including roll-back when a copy fails part-way.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "component/uvo/serialization/meta_info.h"
#include "component/uvo/serialization/type_record.h"
#include "component/uvo/types/property_value.h"
#include "component/uvo/types/string.h"
#include "component/uvo/types/vector.h"
#include "testhost/allocator.h"

namespace {

namespace ser = uvo::serialization;
using uvo::types::property_value_t;
using uvo::types::string_t;
using Bytes = std::vector<std::uint8_t>;

// Joins byte groups so that each group of a description can carry its own comment.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The view of a header {flags, varint size, record}; the bytes must outlive it.
ser::type_view_t view(const Bytes& header, const void* table = nullptr) {
  return ser::type_view_t::from_header(table, header.data(), header.data() + header.size());
}

// Raw, suitably aligned storage for one value that the engine builds.
template <class T>
struct Raw {
  alignas(T) unsigned char bytes[sizeof(T)];
  T* get() { return reinterpret_cast<T*>(bytes); }
};

// Element and field headers used throughout.
const Bytes kStringHeader = {0x10, 48, /* primitive: */ 0x01, 0x07};  // string_t, engine-copied
const Bytes kU32Header = {0x1E, 4, /* primitive: */ 0x01, 20};        // result code, bytewise

// struct Record { string_t a; uint32_t n; string_t b; }: 104 bytes.
struct Record {
  string_t a;
  std::uint32_t n;
  string_t b;
};
static_assert(sizeof(Record) == 104 && offsetof(Record, n) == 48 && offsetof(Record, b) == 56);

const Bytes kRecordFields = cat({
    {1, 'a', /* offset */ 0, /* header length */ 4}, kStringHeader,
    {1, 'n', /* offset */ 48, /* header length */ 4}, kU32Header,
    {1, 'b', /* offset */ 56, /* header length */ 4}, kStringHeader,
});
const Bytes kRecordHeader = cat({
    {0x10, 104},                                                // flags, size
    {0x04, static_cast<std::uint8_t>(kRecordFields.size())},  // tag 4, field table length
    kRecordFields,
});

// The same record as tag 5: table index (unused), table A {a}, table B {b}; n is left out.
const Bytes kTwoTableRecordHeader = cat({
    {0x10, 104},                        // flags, size
    {0x05, 0x00},                       // tag 5, unused table index
    {8, 1, 'a', 0, 4}, kStringHeader,   // table A (8 bytes): field a at 0
    {8, 1, 'b', 56, 4}, kStringHeader,  // table B (8 bytes): field b at 56
});

// vector_t<string_t> and vector_t<Record>: tag 7 followed by the element header.
const Bytes kStringVectorHeader = cat({{0x10, 32, /* tag 7 */ 0x07}, kStringHeader});
const Bytes kRecordVectorHeader = cat({{0x10, 32, /* tag 7 */ 0x07}, kRecordHeader});

class ValueEngine : public ::testing::Test {
 protected:
  // A text longer than the inline room, so that each copy allocates from the allocator.
  string_t text(const char* s) { return string_t(s, std::strlen(s), uvo::abi_v1_allocator(alloc.get())); }

  uvo::ref_ptr<testhost::CountingAllocator> alloc = testhost::make<testhost::CountingAllocatorImpl>();
};

// ---------------------------------------------------------------------------------------------
// Varints and ranges

struct VarintCase {
  Bytes bytes;
  std::uint32_t value;
  std::size_t consumed;
};

TEST(Varint, ReadsUpToFiveBytes) {
  const VarintCase cases[] = {
      {{0x00}, 0, 1},
      {{0x7F}, 127, 1},
      {{0x80, 0x01}, 128, 2},
      {{0xFF, 0xFF, 0xFF, 0x7F}, 0x0FFFFFFF, 4},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, 0xFFFFFFFF, 5},
      {{0x81, 0x80, 0x80, 0x80, 0x70}, 1, 5},  // fifth byte: bits above bit 3 are lost
      {{0x80, 0x80, 0x80, 0x80, 0x81}, 0, 5},  // fifth byte continues: reads as 0
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0, 5},
  };
  for (const VarintCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    auto exact = std::make_unique<std::uint8_t[]>(c.bytes.size());  // ASan sees any over-read
    std::memcpy(exact.get(), c.bytes.data(), c.bytes.size());
    const std::uint8_t* cursor = exact.get();
    EXPECT_EQ(ser::read_varint(cursor), c.value);
    EXPECT_EQ(static_cast<std::size_t>(cursor - exact.get()), c.consumed);
  }
}

TEST(Varint, RangeOfLengthZeroIsEmptyAndConsumesOneByte) {
  const std::uint8_t empty[] = {0x00, 0xAA};
  const std::uint8_t* cursor = empty;
  auto r = ser::read_range(cursor);
  EXPECT_EQ(r.first, nullptr);
  EXPECT_EQ(r.second, nullptr);
  EXPECT_EQ(cursor, empty + 1);

  const std::uint8_t two[] = {0x02, 'x', 'y', 0xAA};
  cursor = two;
  r = ser::read_range(cursor);
  EXPECT_EQ(r.first, two + 1);
  EXPECT_EQ(r.second, two + 3);
  EXPECT_EQ(cursor, two + 3);
}

TEST(Varint, PackedDescriptionDecodesItsHeader) {
  const std::uint8_t header[] = {
      6,           // range length
      0x2C,        // flags
      0xC8, 0x01,  // size 200 as a two-byte varint
      0x02, 0x05,  // record: tag 2 with a varint the engine ignores
      0x00,        // one more record byte
  };
  const ser::packed_type_t* table[] = {nullptr};
  const ser::packed_type_t packed{header, table};
  ser::type_view_t v = ser::type_view_t::from_packed(packed);
  EXPECT_EQ(v.table, table);
  EXPECT_EQ(v.flags, 0x2C);
  EXPECT_EQ(v.size, 200u);
  EXPECT_EQ(v.record, header + 4);
  EXPECT_EQ(v.record_length, 3u);
}

// ---------------------------------------------------------------------------------------------
// Single values

TEST_F(ValueEngine, ScalarRunIsOneCopyAndNeedsNoDestruction) {
  ser::type_view_t u32 = view(kU32Header);
  const std::uint32_t src[5] = {1, 2, 3, 4, 0xA5531259};
  std::uint32_t dst[5] = {};
  ser::copy_construct_range(u32, src, src + 5, dst);
  EXPECT_EQ(std::memcmp(src, dst, sizeof src), 0);

  ser::destroy_range(u32, dst, dst + 5);
  EXPECT_EQ(std::memcmp(src, dst, sizeof src), 0);

  // Without flag 8 a scalar is not the engine's to copy: its holder copies it bytewise.
  std::uint32_t one = 7;
  ser::copy_construct_value(view({0x14, 4, 0x01, 20}), &one, &src[4]);
  EXPECT_EQ(one, 7u);
  ser::copy_value(u32, &one, &src[4]);
  EXPECT_EQ(one, 0xA5531259u);
}

TEST_F(ValueEngine, RecordCopyIsIndependentAndDestroyFreesIt) {
  Record src{text("first string, longer than inline"), 0x1234, text("second string, longer than inline")};
  const std::size_t live = alloc->live_blocks();
  ser::type_view_t record = view(kRecordHeader);
  ASSERT_EQ(record.size, 104u);

  Raw<Record> dst;
  ser::copy_construct_value(record, dst.get(), &src);
  EXPECT_EQ(dst.get()->a, src.a.view());
  EXPECT_EQ(dst.get()->n, 0x1234u);
  EXPECT_EQ(dst.get()->b, src.b.view());
  EXPECT_NE(dst.get()->a.data(), src.a.data());
  EXPECT_EQ(dst.get()->b.get_allocator().get(), alloc.get());
  EXPECT_EQ(alloc->live_blocks(), live + 2);

  ser::destroy_value(record, dst.get());
  EXPECT_EQ(alloc->live_blocks(), live);
}

TEST_F(ValueEngine, RecordOfTwoFieldTablesCopiesBoth) {
  const Bytes& header = kTwoTableRecordHeader;
  Record src{text("a string in table A, long enough"), 0, text("a string in table B, long enough")};
  const std::size_t live = alloc->live_blocks();
  Raw<Record> dst;
  ser::copy_construct_value(view(header), dst.get(), &src);
  EXPECT_EQ(dst.get()->a, src.a.view());
  EXPECT_EQ(dst.get()->b, src.b.view());
  ser::destroy_value(view(header), dst.get());
  EXPECT_EQ(alloc->live_blocks(), live);
}

TEST_F(ValueEngine, FixedArrayOfStrings) {
  // Tag 3: the element header follows; the array fills the 96 bytes of the view.
  const Bytes header = cat({{0x10, 96, /* tag 3 */ 0x03}, kStringHeader});
  string_t src[2] = {text("first element of the array....."), text("second element of the array....")};
  const std::size_t live = alloc->live_blocks();
  Raw<string_t[2]> dst;
  ser::copy_construct_value(view(header), dst.get(), src);
  EXPECT_EQ((*dst.get())[0], src[0].view());
  EXPECT_EQ((*dst.get())[1], src[1].view());
  EXPECT_EQ(alloc->live_blocks(), live + 2);
  ser::destroy_value(view(header), dst.get());
  EXPECT_EQ(alloc->live_blocks(), live);
}

TEST_F(ValueEngine, OptionalCopiesItsValueOnlyWhenPresent) {
  // Tag 8: the value header follows; the presence byte sits at offset 48.
  const Bytes header = cat({{0x10, 56, /* tag 8 */ 0x08}, kStringHeader});
  struct Optional {
    alignas(string_t) unsigned char value[48];
    std::uint8_t present;
  };

  Optional absent{};
  std::memset(absent.value, 0x5A, sizeof absent.value);
  absent.present = 0;
  Optional dst;
  std::memset(&dst, 0xAB, sizeof dst);
  ser::copy_construct_value(view(header), &dst, &absent);
  EXPECT_EQ(dst.present, 0);
  for (unsigned char b : dst.value) ASSERT_EQ(b, 0xAB);  // the value bytes stay as they were
  ser::destroy_value(view(header), &dst);                // garbage in the value is not touched

  Optional present{};
  ::new (present.value) string_t(text("an optional string, present here"));
  present.present = 1;
  ser::copy_construct_value(view(header), &dst, &present);
  EXPECT_EQ(dst.present, 1);
  EXPECT_EQ(*reinterpret_cast<string_t*>(dst.value), reinterpret_cast<string_t*>(present.value)->view());
  ser::destroy_value(view(header), &dst);
  ser::destroy_value(view(header), &present);
  EXPECT_EQ(alloc->live_blocks(), 0u);
}

TEST_F(ValueEngine, InterfacePointersAreCountedDirectlyAndThroughTheTable) {
  const Bytes interface_header = {
      0x10, 8,                 // flags, size
      0x06,                    // tag 6: interface pointer
      0x44, 0x33, 0x22, 0x11,  // u32 the engine ignores
      0x00, 0x00,              // two varints the engine ignores
      0x00,                    // empty range
  };
  const Bytes scalar_header = {0x00, 4, 0x01, 20};  // not an interface
  const Bytes interface_packed = cat({{static_cast<std::uint8_t>(interface_header.size())}, interface_header});
  const Bytes scalar_packed = cat({{static_cast<std::uint8_t>(scalar_header.size())}, scalar_header});
  const ser::packed_type_t entries[] = {{interface_packed.data(), nullptr}, {scalar_packed.data(), nullptr}};
  const ser::packed_type_t* table[] = {&entries[0], &entries[1]};

  struct Case {
    const char* name;
    Bytes header;
    bool counted;
  };
  const Case cases[] = {
      {"tag 6", interface_header, true},
      {"tag 9 to an interface", {0x10, 8, /* tag 9 */ 0x09, /* index */ 0}, true},
      {"tag 9 to a scalar", {0x10, 8, /* tag 9 */ 0x09, /* index */ 1}, false},
      {"tag 0 to an interface", {0x10, 8, /* tag 0 */ 0x00, /* index */ 0}, true},
  };
  auto object = testhost::make<testhost::CountingAllocatorImpl>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ser::type_view_t t = view(c.header, table);
    uvo::IObject* src = object.get();
    uvo::IObject* dst = nullptr;
    const std::uint32_t refs = object->refs();
    ser::copy_construct_value(t, &dst, &src);
    EXPECT_EQ(dst, c.counted ? src : nullptr);
    EXPECT_EQ(object->refs(), refs + (c.counted ? 1 : 0));
    ser::destroy_value(t, &src);  // gives back the reference the copy took
    EXPECT_EQ(object->refs(), refs);

    uvo::IObject* null_src = nullptr;
    dst = object.get();
    ser::copy_construct_value(t, &dst, &null_src);
    EXPECT_EQ(dst, c.counted ? nullptr : object.get());
    ser::destroy_value(t, &null_src);
  }
}

TEST_F(ValueEngine, TagsWithoutWorkLeaveTheValueAlone) {
  const Bytes cases[] = {
      {0x00, 8, /* tag 2 */ 0x02, 0x7F},
      {0x00, 8, /* tag 10 */ 0x0A, /* two ranges */ 0x02, 0x1E, 4, 0x00},
      {0x00, 8, /* tag 12 */ 0x0C},
      {0x00, 8, /* tag 1, plain scalar */ 0x01, 15},
  };
  for (const Bytes& header : cases) {
    SCOPED_TRACE(::testing::PrintToString(header));
    std::uint64_t src = 0x1122334455667788, dst = 0xABABABABABABABAB;
    ser::copy_construct_value(view(header), &dst, &src);
    EXPECT_EQ(dst, 0xABABABABABABABABu);
    ser::destroy_value(view(header), &src);
    EXPECT_EQ(src, 0x1122334455667788u);
  }
}

// ---------------------------------------------------------------------------------------------
// Vectors

TEST_F(ValueEngine, VectorOfThreeStringsCopiesIntoExactStorage) {
  uvo::types::vector_t<string_t> src(uvo::abi_v1_allocator(alloc.get()));
  for (const char* s : {"one, a string that needs a block", "two, a string that needs a block",
                        "three, a string that needs a block", "four"}) {
    src.push_back(text(s));
  }
  src.pop_back();  // three elements in storage for four
  const std::size_t live = alloc->live_blocks();
  const std::uint32_t refs = alloc->refs();

  Raw<uvo::types::vector_t<string_t>> raw;
  ser::copy_construct_value(view(kStringVectorHeader), raw.get(), &src);
  auto& dst = *raw.get();
  ASSERT_EQ(dst.size(), 3u);
  EXPECT_EQ(dst.capacity(), 3u);
  EXPECT_EQ(dst.get_allocator().get(), alloc.get());
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(dst[i], src[i].view());
    EXPECT_NE(dst[i].data(), src[i].data());
  }
  EXPECT_EQ(alloc->live_blocks(), live + 4);  // storage and three texts

  ser::destroy_value(view(kStringVectorHeader), raw.get());
  EXPECT_EQ(alloc->live_blocks(), live);
  EXPECT_EQ(alloc->refs(), refs);
}

TEST_F(ValueEngine, EmptyVectorSharesTheAllocatorAndOwnsNothing) {
  uvo::types::vector_t<string_t> src(uvo::abi_v1_allocator(alloc.get()));
  src.push_back(text("a string that is dropped again.."));
  src.clear();  // empty, with storage
  const std::size_t allocations = alloc->allocations();
  const std::uint32_t refs = alloc->refs();

  Raw<uvo::types::vector_t<string_t>> raw;
  std::memset(raw.bytes, 0xAB, sizeof raw.bytes);
  ser::copy_construct_value(view(kStringVectorHeader), raw.get(), &src);
  EXPECT_EQ(raw.get()->data(), nullptr);
  EXPECT_EQ(raw.get()->capacity(), 0u);
  EXPECT_EQ(raw.get()->get_allocator().get(), alloc.get());
  EXPECT_EQ(alloc->refs(), refs + 1);
  EXPECT_EQ(alloc->allocations(), allocations);
  ser::destroy_value(view(kStringVectorHeader), raw.get());
  EXPECT_EQ(alloc->refs(), refs);
}

TEST_F(ValueEngine, VectorOfScalarsIsOneCopyWithTheElementAlignment) {
  const Bytes header = cat({{0x10, 32, /* tag 7 */ 0x07}, kU32Header});
  uvo::types::vector_t<std::uint32_t> src(uvo::abi_v1_allocator(alloc.get()));
  for (std::uint32_t v : {10u, 20u, 30u}) src.push_back(v);
  Raw<uvo::types::vector_t<std::uint32_t>> raw;
  ser::copy_construct_value(view(header), raw.get(), &src);
  EXPECT_EQ(alloc->last_size(), 12u);
  EXPECT_EQ(alloc->last_alignment(), 4u);
  ASSERT_EQ(raw.get()->size(), 3u);
  EXPECT_EQ(std::memcmp(raw.get()->data(), src.data(), 12), 0);
  ser::destroy_value(view(header), raw.get());
}

TEST_F(ValueEngine, VectorWithoutAllocatorUsesTheCHeap) {
  uvo::types::vector_t<Record> src;
  src.push_back(Record{string_t("heap text of the first record.."), 1, string_t("b")});
  src.push_back(Record{string_t("a"), 2, string_t("heap text of the second record.")});
  Raw<uvo::types::vector_t<Record>> raw;
  ser::copy_construct_value(view(kRecordVectorHeader), raw.get(), &src);
  ASSERT_EQ(raw.get()->size(), 2u);
  EXPECT_EQ((*raw.get())[0].a, src[0].a.view());
  EXPECT_EQ((*raw.get())[1].n, 2u);
  EXPECT_EQ((*raw.get())[1].b, src[1].b.view());
  ser::destroy_value(view(kRecordVectorHeader), raw.get());  // ASan's leak check sees the rest
}

// Every allocation of a copy fails in turn: the copy throws std::bad_alloc and leaves no
// block and no allocator reference behind. The successful copy is checked last.
TEST_F(ValueEngine, FailedCopiesLeakNothing) {
  uvo::types::vector_t<string_t> strings(uvo::abi_v1_allocator(alloc.get()));
  for (const char* s : {"first of three, longer than inline", "second of three, longer than inline",
                        "third of three, longer than inline"}) {
    strings.push_back(text(s));
  }
  uvo::types::vector_t<Record> records(uvo::abi_v1_allocator(alloc.get()));
  records.push_back(Record{text("record one, field a, long enough"), 1, text("record one, field b, long enough")});
  records.push_back(Record{text("record two, field a, long enough"), 2, text("record two, field b, long enough")});
  Record record{text("single record, field a, long....."), 3, text("single record, field b, long.....")};

  struct Case {
    const char* name;
    const Bytes* header;
    const void* src;
    std::size_t allocations;  // of a successful copy
  };
  const Case cases[] = {
      {"vector of three strings", &kStringVectorHeader, &strings, 4},
      {"vector of two records", &kRecordVectorHeader, &records, 5},
      {"one record", &kRecordHeader, &record, 2},
      {"one record of two tables", &kTwoTableRecordHeader, &record, 2},
  };
  std::size_t failed = 0;  // failed attempts count in the allocator's numbering as well
  for (const Case& c : cases) {
    for (std::size_t nth = 1; nth <= c.allocations + 1; ++nth) {
      SCOPED_TRACE(std::string(c.name) + ", allocation " + std::to_string(nth) + " fails");
      const std::size_t live = alloc->live_blocks();
      const std::uint32_t refs = alloc->refs();
      alloc->FailAt(alloc->allocations() + failed + nth);
      alignas(8) unsigned char dst[104];
      if (nth <= c.allocations) {
        EXPECT_THROW(ser::copy_construct_value(view(*c.header), dst, c.src), std::bad_alloc);
        ++failed;
        EXPECT_EQ(alloc->live_blocks(), live);
      } else {
        ser::copy_construct_value(view(*c.header), dst, c.src);
        EXPECT_EQ(alloc->live_blocks(), live + c.allocations);
        ser::destroy_value(view(*c.header), dst);
        EXPECT_EQ(alloc->live_blocks(), live);
      }
      EXPECT_EQ(alloc->refs(), refs);
      alloc->FailNever();
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Custom types through a registered description

// Values of 16 bytes whose descriptor records each call and can be told to throw.
struct RecordingDescriptor : uvo::SerObjDescriptorHelper {
  void Construct(void* place, const void* source) override {
    if (++constructs == throw_at) throw std::runtime_error("construct");
    std::memcpy(place, source, 16);
    constructed.push_back(place);
  }
  void* Create(const void*, uvo::IAllocator*) override { return nullptr; }
  void Destroy(void* object) noexcept override { destroyed.push_back(object); }
  void Assign(const void*, void*) override {}
  int Move(void*, void*) override { return 1; }

  int constructs = 0;
  int throw_at = 0;
  std::vector<void*> constructed;
  std::vector<void*> destroyed;
};

TEST(ValueEngineCustom, RunOfCustomValuesRollsBackLastFirst) {
  RecordingDescriptor descriptor;
  ser::meta_info_t meta{0x1234, "test_record_t", 16, nullptr, &descriptor};
  const std::uint8_t custom_header[] = {
      3,      // range length
      0x00,   // flags
      16,     // size
      0x0B,   // tag 11: handled by the registered description's descriptor
  };
  // A tag-11 description's table is the registered description itself.
  const ser::packed_type_t custom{custom_header, reinterpret_cast<const ser::packed_type_t* const*>(&meta)};
  const ser::packed_type_t* table[] = {&custom};
  const Bytes element_header = {0x00, 16, /* tag 0 */ 0x00, /* index */ 0};
  ser::type_view_t element = view(element_header, table);

  alignas(8) std::uint8_t src[4][16];
  for (int i = 0; i < 4; ++i) std::memset(src[i], i + 1, 16);
  alignas(8) std::uint8_t dst[4][16] = {};

  ser::copy_construct_range(element, src, src + 4, dst);
  EXPECT_EQ(std::memcmp(src, dst, sizeof src), 0);
  ser::destroy_range(element, dst, dst + 4);
  EXPECT_EQ(descriptor.destroyed, (std::vector<void*>{dst[3], dst[2], dst[1], dst[0]}));

  descriptor = RecordingDescriptor{};
  descriptor.throw_at = 3;
  EXPECT_THROW(ser::copy_construct_range(element, src, src + 4, dst), std::runtime_error);
  EXPECT_EQ(descriptor.constructed, (std::vector<void*>{dst[0], dst[1]}));
  EXPECT_EQ(descriptor.destroyed, (std::vector<void*>{dst[1], dst[0]}));

  // A single value goes straight to the descriptor.
  descriptor = RecordingDescriptor{};
  ser::type_view_t single = ser::type_view_t::from_packed(custom);
  ser::copy_construct_value(single, dst[0], src[3]);
  ser::destroy_value(single, dst[0]);
  EXPECT_EQ(descriptor.constructed, (std::vector<void*>{dst[0]}));
  EXPECT_EQ(descriptor.destroyed, (std::vector<void*>{dst[0]}));
}

// ---------------------------------------------------------------------------------------------
// Typed values

TEST(PropertyValue, EmptyValueCopiesToTheEmptyValue) {
  property_value_t empty;
  property_value_t copy(empty);
  for (const property_value_t* v : {&empty, &copy}) {
    EXPECT_EQ(v->type.table, nullptr);
    EXPECT_EQ(v->type.size, 0u);
    EXPECT_EQ(v->type.flags, 0x1F);
    ASSERT_EQ(v->type.record_length, 2u);
    EXPECT_EQ(v->type.record[0], 1);
    EXPECT_EQ(v->type.record[1], 0);
    EXPECT_EQ(v->value, nullptr);
    EXPECT_EQ(v->type_code, 0u);
  }
}

TEST(PropertyValue, ResultCodeValueCopiesItsFourBytes) {
  property_value_t code = property_value_t::make_u32(ser::kPrimResult, 0x80000041);
  EXPECT_EQ(code.type.size, 4u);
  EXPECT_EQ(code.type.flags, 0x1E);
  EXPECT_EQ(code.type_code, 20u);

  property_value_t copy(code);
  EXPECT_NE(copy.value, code.value);
  EXPECT_EQ(copy.as_u32(), 0x80000041u);
  EXPECT_EQ(copy.type_code, 20u);
  EXPECT_EQ(copy.type.record, code.type.record);
}  // both blocks are freed here; ASan's leak check would see either

TEST_F(ValueEngine, NestedTypedValuesAreCopiedThroughTheirOwnType) {
  // A run of two typed values (code 32): each copy is a typed value with its own block.
  const Bytes header = {0x10, sizeof(property_value_t), /* primitive */ 0x01, 32};
  property_value_t src[2] = {property_value_t::make_string("a narrow text long enough for a block"),
                             property_value_t::make_u32(ser::kPrimErrno, 12)};
  Raw<property_value_t[2]> raw;
  property_value_t* dst = *raw.get();
  ser::copy_construct_range(view(header), src, src + 2, dst);
  ASSERT_NE(dst[0].as_string(), nullptr);
  EXPECT_EQ(*dst[0].as_string(), src[0].as_string()->view());
  EXPECT_NE(dst[0].value, src[0].value);
  EXPECT_EQ(dst[1].type_code, 21u);
  EXPECT_EQ(dst[1].as_u32(), 12u);
  ser::destroy_range(view(header), dst, dst + 2);
}

}  // namespace
