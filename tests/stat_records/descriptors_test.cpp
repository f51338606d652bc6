// The record descriptors, driven through the family tables as a consumer outside the module
// drives them: every one of the 25 types is created, filled, copied, assigned, moved and
// destroyed, with one counting allocator behind all strings and vectors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "component/statistics/threat_stat_records.h"
#include "component/statistics/web_stat_records.h"
#include "testhost/allocator.h"

namespace {

namespace ser = uvo::serialization;
using uvo::abi_v1_allocator;
using uvo::types::string_t;
using uvo::types::u16string_t;
using uvo::types::vector_t;

// Joins both family tables, 16 threat types and 9 web types. The pointers are the tables' own, so
// a descriptor reached through them is the one a consumer would use.
std::vector<const ser::meta_info_t*> AllTypes() {
  std::vector<const ser::meta_info_t*> all(qiv_threat_stat::meta_table,
                                           qiv_threat_stat::meta_table + qiv_threat_stat::kMetaTableSize);
  all.insert(all.end(), webnetstat::meta_table, webnetstat::meta_table + webnetstat::kMetaTableSize);
  return all;
}

// Calls f(type record that lists the field, field, member address) for every member,
// walking nested and base records in place.
template <class F>
void ForEachMember(const ser::meta_info_t& type, const void* record, F&& f) {
  // The list carries no count; it ends at the record flagged kFieldEnd, which is not passed to f.
  for (const ser::field_info_t* field = type.fields; field->flags != ser::kFieldEnd; ++field) {
    const char* member = static_cast<const char*>(record) + field->offset;
    if (field->flags == ser::kFieldNested || field->flags == ser::kFieldBase) {
      // The helper leads to a slot of the family table, and the slot to the type record, hence the
      // two dereferences. The inner type goes down with the call, so f sees the type that lists
      // the field: QivPdmDetectInfo, not QivPdmDetectInfoFA, for a member reached through the
      // base.
      ForEachMember(**static_cast<const ser::type_ref_t*>(field->helper)->entry, member, f);
    } else {
      // The constness is dropped so that Fill and the checks can share one walk. Only Fill writes
      // through the pointer, and its records are mutable.
      f(type, *field, const_cast<char*>(member));
    }
  }
}

// Nothing checks E against the real element type. The caller picks it from the field's type code
// before it touches elements.
template <class E>
vector_t<E>& VectorAt(void* member) {
  return *static_cast<vector_t<E>*>(member);
}

// Values that are not zero, long enough for heap buffers, and different per seed.
string_t Text(int seed, abi_v1_allocator a) {
  return string_t(("a narrow text longer than inline " + std::to_string(seed)).c_str(), a);
}
// Only one digit is added, so seeds must stay between 0 and 9 for the text to end in a digit. The
// length is passed along, so the text is not measured again.
u16string_t Text16(int seed, abi_v1_allocator a) {
  std::u16string t = u"a UTF-16 text longer than inline ";
  t += static_cast<char16_t>(u'0' + seed);
  return u16string_t(t.data(), t.size(), a);
}

// A copy: storage of exactly its size, as the descriptors' copies have.
template <class E>
vector_t<E> Exact(const vector_t<E>& v) {
  return vector_t<E>(v);
}

// Gives every member of `record` a value with its storage from `alloc`.
void Fill(const ser::meta_info_t& type, void* record, uvo::IAllocator* alloc, int seed) {
  const abi_v1_allocator a(alloc);
  ForEachMember(type, record, [&](const ser::meta_info_t&, const ser::field_info_t& f, void* m) {
    // The flags are tested before the code, because a vector's field record carries the code of
    // its elements. Going by the code alone, a vector of UTF-16 strings would be taken for a
    // single string.
    if (f.flags == ser::kFieldVector) {
      if (f.code == ser::kCodeU8) {
        // The seed is the last element, so records filled with seeds 1 and 2 differ in their
        // vectors as well.
        VectorAt<std::uint8_t>(m) = Exact(vector_t<std::uint8_t>({1, 2, 3, 4, static_cast<std::uint8_t>(seed)}, a));
      } else if (f.code == ser::kCodeU32) {
        VectorAt<std::uint32_t>(m) = Exact(vector_t<std::uint32_t>({7, 8, static_cast<std::uint32_t>(seed)}, a));
      } else {
        // Built by push_back and then copied, because growth may leave spare capacity and a copy
        // does not. With seed 1 the two texts end in 1 and 2.
        vector_t<u16string_t> v(a);
        v.push_back(Text16(seed, a));
        v.push_back(Text16(seed + 1, a));
        VectorAt<u16string_t>(m) = Exact(v);
      }
    } else if (f.flags == ser::kFieldCustom) {
      // optional_u64_t is the one type these tables flag as custom, so the cast needs no further
      // test. Seed 1 gives 1001, marked present.
      auto& o = *static_cast<qiv_threat_stat::optional_u64_t*>(m);
      o.value = 1000 + static_cast<std::uint64_t>(seed);
      o.present = 1;
    } else if (f.code == ser::kCodeString) {
      *static_cast<string_t*>(m) = Text(seed, a);
    } else if (f.code == ser::kCodeU16String) {
      *static_cast<u16string_t*>(m) = Text16(seed, a);
    } else if (f.code == ser::kCodeBool) {
      *static_cast<std::uint8_t*>(m) = 1;
    } else {
      // Covers the remaining scalars and the fixed arrays alike: seed 1 makes each byte 0x41, so a
      // four-byte number becomes 0x41414141. Bools are handled above, because 0x41 is not a valid
      // bool value.
      std::memset(m, 0x40 + seed, f.size);
    }
  });
}

// Equal text, the same allocator and a different buffer together show a deep copy rather than
// shared storage.
template <class S>
void ExpectStringCopy(const S& copy, const S& source) {
  EXPECT_TRUE(copy.view() == source.view());
  EXPECT_EQ(copy.get_allocator().get(), source.get_allocator().get());
  if (!source.empty()) {
    // Two strings with one buffer would both free it on destruction.
    EXPECT_NE(copy.data(), source.data());
  }
}

template <class E>
void ExpectVectorCopy(const vector_t<E>& copy, const vector_t<E>& source) {
  // Fatal, because the loop below indexes the copy by the source's size. It leaves this helper
  // only; the calling test goes on.
  ASSERT_EQ(copy.size(), source.size());
  // A copy must not carry over spare capacity, which is why Fill trims its own vectors first.
  EXPECT_EQ(copy.capacity(), copy.size());
  EXPECT_EQ(copy.get_allocator().get(), source.get_allocator().get());
  for (std::size_t i = 0; i < source.size(); ++i) {
    if constexpr (std::is_same_v<E, u16string_t>) {
      // Strings inside a vector own buffers too, so they get the full string check rather than a
      // comparison of values.
      ExpectStringCopy(copy[i], source[i]);
    } else {
      EXPECT_EQ(copy[i], source[i]);
    }
  }
}

// `copy` holds the values of `source`, in storage of its own from the same allocators.
void ExpectCopy(const ser::meta_info_t& type, const void* copy, const void* source) {
  const char* base = static_cast<const char*>(copy);
  ForEachMember(type, source, [&](const ser::meta_info_t&, const ser::field_info_t& f, void* s) {
    SCOPED_TRACE(f.name);
    // Members of nested records lie at the same distance from the record start in both.
    const void* c = base + (static_cast<const char*>(s) - static_cast<const char*>(source));
    if (f.flags == ser::kFieldVector) {
      if (f.code == ser::kCodeU8) {
        ExpectVectorCopy(*static_cast<const vector_t<std::uint8_t>*>(c), VectorAt<std::uint8_t>(s));
      } else if (f.code == ser::kCodeU32) {
        ExpectVectorCopy(*static_cast<const vector_t<std::uint32_t>*>(c), VectorAt<std::uint32_t>(s));
      } else {
        ExpectVectorCopy(*static_cast<const vector_t<u16string_t>*>(c), VectorAt<u16string_t>(s));
      }
    } else if (f.flags == ser::kFieldCustom) {
      const auto& co = *static_cast<const qiv_threat_stat::optional_u64_t*>(c);
      const auto& so = *static_cast<const qiv_threat_stat::optional_u64_t*>(s);
      EXPECT_EQ(co.present, so.present);
      // The value behind an absent optional has no meaning, so only the presence flags must agree
      // then.
      if (so.present) {
        EXPECT_EQ(co.value, so.value);
      }
    } else if (f.code == ser::kCodeString) {
      ExpectStringCopy(*static_cast<const string_t*>(c), *static_cast<const string_t*>(s));
    } else if (f.code == ser::kCodeU16String) {
      ExpectStringCopy(*static_cast<const u16string_t*>(c), *static_cast<const u16string_t*>(s));
    } else {
      // Compares scalars and fixed arrays byte by byte. Nested records do not get here, since the
      // walk descends into them.
      EXPECT_EQ(std::memcmp(c, s, f.size), 0);
    }
  });
}

// Default values other than zero, by the type record that lists the member.
const std::map<std::string, std::uint32_t>& NonZeroDefaults() {
  // The key names the type that lists the member, as ForEachMember reports it. One entry for
  // QivPdmDetectInfo.version therefore also serves QivPdmDetectInfoFA, which reaches that field
  // through its base.
  static const std::map<std::string, std::uint32_t> defaults = {
      {"QivAmsiDetectInfo.version", 2},        {"QivRevokedDetectInfo.version", 2},
      {"QivIdsEventInfo.version", 8},          {"QivPdmDetectInfo.version", 6},
      {"QivScDetectInfo.version", 10},         {"QivWavDetectInfo.version", 8},
      {"QivMavDetectInfo.version", 9},         {"QivOdsDetectInfo.version", 8},
      {"QivOasDetectInfo.version", 9},         {"WebNetStatWhiteURLStat.blockedBy", 255},
      {"WebNetStatWhiteURLStat.action", 255},  {"WebNetStatUrlFltStat.componentId", 255},
      {"WebNetStatUrlFltStat.typeId", 255},
  };
  return defaults;
}

// The string must be back in its inline buffer and not merely have length zero, since an emptied
// heap buffer would still be owned. The allocator is checked only for fresh records, as a
// moved-from string keeps its own.
template <class S>
void ExpectEmptyString(const S& s, bool without_allocator) {
  EXPECT_TRUE(s.empty());
  EXPECT_TRUE(s.is_inline());
  EXPECT_EQ(s.capacity(), S::inline_capacity);
  if (without_allocator) {
    EXPECT_EQ(s.get_allocator().get(), nullptr);
  }
}

// A moved-from record keeps its scalars and its strings' allocators; its strings are empty,
// its optionals absent and its vectors hold what the target held (here: nothing).
void ExpectDefault(const ser::meta_info_t& type, const void* record, bool moved_from = false) {
  ForEachMember(type, record, [&](const ser::meta_info_t& owner, const ser::field_info_t& f, void* m) {
    SCOPED_TRACE(std::string(owner.name) + "." + f.name);
    if (f.flags == ser::kFieldVector) {
      // moved_from makes no difference for vectors: a move trades storage with the target, and the
      // targets used with this check were freshly created, so both cases end with no storage and
      // no allocator.
      const auto& v = VectorAt<std::uint8_t>(m);  // the layout is the same for every element type
      EXPECT_EQ(v.data(), nullptr);
      EXPECT_EQ(v.capacity(), 0u);
      EXPECT_EQ(v.get_allocator().get(), nullptr);
    } else if (f.flags == ser::kFieldCustom) {
      EXPECT_EQ(static_cast<const qiv_threat_stat::optional_u64_t*>(m)->present, 0);
    } else if (f.code == ser::kCodeString) {
      ExpectEmptyString(*static_cast<const string_t*>(m), !moved_from);
    } else if (f.code == ser::kCodeU16String) {
      ExpectEmptyString(*static_cast<const u16string_t*>(m), !moved_from);
    } else if (!moved_from) {
      std::uint64_t value = 0;
      // Small members are copied into the low bytes of a zeroed 64-bit value, which on a
      // little-endian machine reads as the number itself: one byte of 255 gives 255. Members wider
      // than eight bytes copy nothing here, so value is not overrun.
      std::memcpy(&value, m, f.size <= 8 ? f.size : 0);
      auto it = NonZeroDefaults().find(std::string(owner.name) + "." + f.name);
      // Too wide for value, so the bytes themselves must all be zero. These members have no entry
      // in NonZeroDefaults.
      if (f.size > 8) {
        EXPECT_TRUE(std::all_of(static_cast<const char*>(m), static_cast<const char*>(m) + f.size,
                                [](char c) { return c == 0; }));
      } else {
        EXPECT_EQ(value, it == NonZeroDefaults().end() ? 0u : it->second);
      }
    }
  });
}

// GoogleTest builds a new fixture for each test, so the counters start afresh. Within a test the
// allocator serves one type after another, which is why the loops compare with counts taken at
// their start.
class RecordDescriptors : public ::testing::Test {
 protected:
  uvo::ref_ptr<testhost::CountingAllocator> alloc_ = testhost::make<testhost::CountingAllocatorImpl>();
};

TEST_F(RecordDescriptors, CreateAsksForTheExactSizeAndBuildsTheDefaults) {
  for (const ser::meta_info_t* type : AllTypes()) {
    SCOPED_TRACE(type->name);
    uvo::SerObjDescriptorHelper& d = *type->descriptor;
    // A baseline taken per type: what counts is that the references return to it, not their
    // number.
    const std::uint32_t refs = alloc_->refs();
    void* record = d.Create(nullptr, alloc_.get());
    ASSERT_NE(record, nullptr);
    // The last request is the record's own block, as default members allocate nothing. A different
    // size would mean that type record and struct disagree.
    EXPECT_EQ(alloc_->last_size(), type->size);
    ExpectDefault(*type, record);
    // A default record holds no allocator: destroying it returns nothing.
    const std::size_t deallocations = alloc_->deallocations();
    // Destroy ends the members' lifetimes but leaves the block allocated. The caller returns it
    // with Deallocate, in that order.
    d.Destroy(record);
    EXPECT_EQ(alloc_->deallocations(), deallocations);
    EXPECT_EQ(alloc_->refs(), refs);
    alloc_->Deallocate(record);

    // FailAt takes an absolute attempt number, so adding 1 makes the very next allocation fail.
    // Create reports a missing record block with null instead of an exception.
    alloc_->FailAt(alloc_->attempts() + 1);
    EXPECT_EQ(d.Create(nullptr, alloc_.get()), nullptr);
    alloc_->FailNever();
    EXPECT_EQ(alloc_->live_blocks(), 0u);
  }
}

// One source goes through copy, assignment and move in turn. The order matters: the move empties
// the source, so the copy made first serves as the reference afterwards.
TEST_F(RecordDescriptors, FilledRecordsCopyAssignAndMoveMemberByMember) {
  for (const ser::meta_info_t* type : AllTypes()) {
    SCOPED_TRACE(type->name);
    uvo::SerObjDescriptorHelper& d = *type->descriptor;
    const std::uint32_t refs = alloc_->refs();
    void* source = d.Create(nullptr, alloc_.get());
    Fill(*type, source, alloc_.get(), 1);

    // A non-null first argument makes Create copy that record instead of building the defaults.
    void* copy = d.Create(source, alloc_.get());
    ASSERT_NE(copy, nullptr);
    ExpectCopy(*type, copy, source);

    void* target = d.Create(nullptr, alloc_.get());
    // Filled with seed 2, so Assign has to replace values and release storage the target already
    // owns, not just fill empty members.
    Fill(*type, target, alloc_.get(), 2);
    d.Assign(source, target);
    ExpectCopy(*type, target, source);

    // The moved values arrive whole; the source is left empty.
    void* moved = d.Create(nullptr, alloc_.get());
    // The source comes first and the target second, as in Assign. The answer 1 is expected for a
    // move onto itself too.
    EXPECT_EQ(d.Move(source, moved), 1);
    ExpectCopy(*type, moved, copy);
    ExpectDefault(*type, source, /*moved_from=*/true);

    // Moving a record onto itself changes nothing.
    EXPECT_EQ(d.Move(moved, moved), 1);
    // A move that emptied its source without noticing it was also the target would lose the values
    // here.
    ExpectCopy(*type, moved, copy);

    // The moved-from source is still a constructed record and needs Destroy like the others before
    // its block goes back.
    for (void* r : {source, copy, target, moved}) {
      d.Destroy(r);
      alloc_->Deallocate(r);
    }
    EXPECT_EQ(alloc_->live_blocks(), 0u);
    EXPECT_EQ(alloc_->refs(), refs);
  }
}

// Every allocation of a copy in turn fails: what was built is destroyed, nothing leaks (the
// sanitizer build checks the blocks), and Create hands its block back.
TEST_F(RecordDescriptors, ACopyFailingAtEachAllocationReturnsEverything) {
  for (const ser::meta_info_t* type : AllTypes()) {
    SCOPED_TRACE(type->name);
    uvo::SerObjDescriptorHelper& d = *type->descriptor;
    void* source = d.Create(nullptr, alloc_.get());
    Fill(*type, source, alloc_.get(), 1);
    // The source stays alive through both loops, so its blocks belong to the baseline and
    // live_blocks() must return to this number rather than to zero.
    const std::size_t live = alloc_->live_blocks();
    const std::uint32_t refs = alloc_->refs();
    const std::size_t before = alloc_->allocations();
    void* whole = d.Create(source, alloc_.get());
    // One successful copy counts the allocations: the record's block plus those of its members. A
    // record with two long strings would need 3, so the loop would fail attempts 1, 2 and 3 in
    // turn.
    const std::size_t needed = alloc_->allocations() - before;
    d.Destroy(whole);
    alloc_->Deallocate(whole);

    for (std::size_t k = 1; k <= needed; ++k) {
      SCOPED_TRACE(k);
      // Counted from the attempts made so far, since earlier rounds, failed ones included, have
      // already moved the counter on.
      alloc_->FailAt(alloc_->attempts() + k);
      if (k == 1) {
        EXPECT_EQ(d.Create(source, alloc_.get()), nullptr);  // the record's own block
      } else {
        // From the second allocation on, a member's copy fails while the record is half built. The
        // exception passes through Create, which must first destroy the finished members and
        // return the block.
        EXPECT_THROW(d.Create(source, alloc_.get()), std::bad_alloc);
      }
      alloc_->FailNever();
      // A block left behind by the failed copy would show up here, in the round that caused it.
      EXPECT_EQ(alloc_->live_blocks(), live);
      EXPECT_EQ(alloc_->refs(), refs);
    }

    // An assignment failing part-way keeps a valid target: destroying it returns everything.
    for (std::size_t k = 1; k < needed; ++k) {
      // Created before the failure is armed, so the target's own block does not use up one of the
      // k attempts.
      void* target = d.Create(nullptr, alloc_.get());
      alloc_->FailAt(alloc_->attempts() + k);
      EXPECT_THROW(d.Assign(source, target), std::bad_alloc);
      alloc_->FailNever();
      // The target now mixes assigned and default members, and Destroy has to cope with any such
      // mix.
      d.Destroy(target);
      alloc_->Deallocate(target);
      EXPECT_EQ(alloc_->live_blocks(), live);
    }
    d.Destroy(source);
    alloc_->Deallocate(source);
    EXPECT_EQ(alloc_->live_blocks(), 0u);
  }
}

TEST_F(RecordDescriptors, AssignedVectorsTakeTheSourcesAllocatorAndDropTheirElements) {
  // A second allocator for the target tells whose storage is whose. It is declared before the
  // records and so outlives them.
  auto other = testhost::make<testhost::CountingAllocatorImpl>();
  const ser::meta_info_t& type = *webnetstat::meta_table[4];  // DeterministicAntiPhishingStat
  webnetstat::DeterministicAntiPhishingStat source, target;
  // The cast selects the assignment of vector_t itself. It gives the member its allocator before
  // the first push_back needs one.
  static_cast<vector_t<u16string_t>&>(source.redirectChains) = vector_t<u16string_t>(abi_v1_allocator(alloc_.get()));
  for (int i = 0; i < 2; ++i) source.redirectChains.push_back(Text16(i, abi_v1_allocator(alloc_.get())));
  static_cast<vector_t<u16string_t>&>(target.redirectChains) = vector_t<u16string_t>(abi_v1_allocator(other.get()));
  for (int i = 0; i < 5; ++i) target.redirectChains.push_back(Text16(i, abi_v1_allocator(other.get())));
  ASSERT_EQ(other->live_blocks(), 6u);  // storage and five strings

  // Two elements replace five, so the target cannot pass by keeping its old length.
  type.descriptor->Assign(&source, &target);
  ASSERT_EQ(target.redirectChains.size(), 2u);
  EXPECT_EQ(target.redirectChains.capacity(), 2u);
  EXPECT_EQ(target.redirectChains.get_allocator().get(), alloc_.get());
  EXPECT_TRUE(target.redirectChains[1].view() == source.redirectChains[1].view());
  // All six blocks of the former target went back to the allocator they came from, not to the one
  // taken over.
  EXPECT_EQ(other->live_blocks(), 0u);
  // Only the test's own reference is left, so neither the vector nor a dropped string still holds
  // this allocator.
  EXPECT_EQ(other->refs(), 1u);
}

TEST_F(RecordDescriptors, AMovedVectorsSourceKeepsTheTargetsFormerStorage) {
  auto other = testhost::make<testhost::CountingAllocatorImpl>();
  const ser::meta_info_t& type = *webnetstat::meta_table[6];  // WebNetStatUrlFltStat
  webnetstat::WebNetStatUrlFltStat source, target;
  static_cast<vector_t<std::uint32_t>&>(source.categories) = vector_t<std::uint32_t>({1, 2, 3}, abi_v1_allocator(alloc_.get()));
  static_cast<vector_t<std::uint32_t>&>(target.categories) = vector_t<std::uint32_t>({9, 9}, abi_v1_allocator(other.get()));
  // The addresses are noted before the move, because afterwards they are the only evidence of
  // which buffer went where.
  const std::uint32_t* source_storage = source.categories.data();
  const std::uint32_t* target_storage = target.categories.data();
  const std::size_t target_capacity = target.categories.capacity();

  EXPECT_EQ(type.descriptor->Move(&source, &target), 1);
  // The same address as before: the elements were handed over, not copied.
  EXPECT_EQ(target.categories.data(), source_storage);
  EXPECT_EQ(target.categories.size(), 3u);
  EXPECT_EQ(target.categories.get_allocator().get(), alloc_.get());
  // The two vectors traded storage. The source now owns the target's old buffer with its capacity
  // and allocator, but its size is 0, so the two nines are gone.
  EXPECT_EQ(source.categories.data(), target_storage);
  EXPECT_EQ(source.categories.size(), 0u);
  EXPECT_EQ(source.categories.capacity(), target_capacity);
  EXPECT_EQ(source.categories.get_allocator().get(), other.get());
}

TEST_F(RecordDescriptors, OptionalMovesAndAssignments) {
  const ser::meta_info_t& type = *qiv_threat_stat::meta_table[2];  // QivIdsEventInfo
  // The after columns state the rule: the target ends up as the source was, a move leaves the
  // source absent, and an assignment leaves it unchanged. In the first row a present source moves
  // into an absent target, giving present and absent.
  struct Case {
    bool move;
    bool source_present;
    bool target_present;
    bool target_after;
    bool source_after;
  } const cases[] = {
      {true, true, false, true, false},  {true, false, true, false, false}, {true, true, true, true, false},
      {false, true, false, true, true},  {false, false, true, false, false}, {false, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.move << c.source_present << c.target_present);
    qiv_threat_stat::QivIdsEventInfo source, target;
    // Both values are set even when marked absent, so only the flags tell the cases apart. A
    // present result must read 5; a 7 would mean the target kept its old value.
    source.position.value = 5;
    source.position.present = c.source_present;
    target.position.value = 7;
    target.position.present = c.target_present;
    if (c.move) {
      type.descriptor->Move(&source, &target);
    } else {
      type.descriptor->Assign(&source, &target);
    }
    EXPECT_EQ(target.position.present, c.target_after);
    EXPECT_EQ(source.position.present, c.source_after);
    if (c.target_after) {
      EXPECT_EQ(target.position.value, 5u);
    }
  }
  qiv_threat_stat::QivIdsEventInfo self;
  self.position.value = 3;
  self.position.present = 1;
  // Clearing the source after the move would wipe the target here, as they are one object. Flag
  // and value must both survive.
  type.descriptor->Move(&self, &self);
  EXPECT_EQ(self.position.present, 1);
  EXPECT_EQ(self.position.value, 3u);
}

}  // namespace
