/*
 * Checks the property bag and its enumerator through their interfaces, and the throwing wrapper
 * around SetProperty. Small helpers build bags, values and enumerators, and the tests then cover
 * storage, walking order, changes made during a walk, object lifetime and failing allocations. The
 * fixture compares the module's object count before and after each test, so a bag or enumerator
 * that is still referenced after the test body shows up as a failure. Several tests preload output
 * variables with a marker value to tell "not written" from "written with zero".
 */
#include "component/traffic_processing/wrappers/uvo/property_bag.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "component/uvo/rtl/error_handling/exception.h"
#include "testhost/allocator.h"
#include "testhost/host_object.h"

namespace {

using uvo::IEnumProperties;
using uvo::IPropertyBag;
using uvo::ref_ptr;
using uvo::types::variant_t;

// adopt takes over the reference that Create returns. Adding another one here would keep the bag
// alive past the test and upset the count in TearDown.
ref_ptr<IPropertyBag> MakeBag() { return ref_ptr<IPropertyBag>::adopt(uvo::PropertyBag::Create()); }

ref_ptr<IEnumProperties> Enumerate(IPropertyBag* bag) {
  ref_ptr<IEnumProperties> e;
  // EXPECT is used because ASSERT returns without a value and so cannot stand in a function that
  // returns one.
  EXPECT_EQ(bag->EnumProperties(e.put()), uvo::sOk);
  return e;
}

variant_t U32(std::uint32_t v) {
  variant_t x;
  x.set_u32(v);
  return x;
}

variant_t Text(const char* s) {
  variant_t x;
  x.set_string(std::string_view(s));
  return x;
}

std::uint64_t Count(IPropertyBag* bag) {
  // Starts at all ones, so a GetCount that succeeds without writing is not mistaken for an empty
  // bag.
  std::uint64_t n = ~std::uint64_t{0};
  EXPECT_EQ(bag->GetCount(n), uvo::sOk);
  return n;
}

// The ids that the enumerator hands out from where it stands to the end.
std::vector<std::uint32_t> Walk(IEnumProperties* e) {
  // Moves the caller's enumerator, which is left at its end. Any result other than sOk stops the
  // loop, so a failure looks like a short list.
  std::vector<std::uint32_t> ids;
  std::uint32_t id = 0;
  while (e->Next(&id, nullptr) == uvo::sOk) ids.push_back(id);
  return ids;
}

// A host object whose references can be watched.
struct PlainImpl : uvo::object::Ifaces<uvo::IShutdown> {
  uvo::result_t Shutdown() noexcept override { return uvo::sOk; }
};

class PropertyBagTest : public ::testing::Test {
 protected:
  void SetUp() override { objects_before_ = uvo::detail::module_object_count(); }
  // Runs after the test body, when its local pointers have already released their objects.
  void TearDown() override { EXPECT_EQ(uvo::detail::module_object_count(), objects_before_); }

 private:
  std::uint32_t objects_before_ = 0;
};

TEST_F(PropertyBagTest, GetAndSet) {
  auto bag = MakeBag();
  // A lookup that finds nothing must leave the caller's value alone, hence the string put there
  // beforehand.
  variant_t out = Text("untouched");
  EXPECT_EQ(bag->GetProperty(7, out), uvo::eNotFound);
  ASSERT_EQ(out.kind(), uvo::types::variant_kind::string);
  EXPECT_EQ(out.string().view(), "untouched");
  EXPECT_EQ(Count(bag.get()), 0u);

  EXPECT_EQ(bag->SetProperty(7, U32(1)), uvo::sOk);
  // Setting an existing id replaces its value, so the count stays at 1.
  EXPECT_EQ(bag->SetProperty(7, Text("second")), uvo::sOk);
  EXPECT_EQ(Count(bag.get()), 1u);
  EXPECT_EQ(bag->GetProperty(7, out), uvo::sOk);
  ASSERT_EQ(out.kind(), uvo::types::variant_kind::string);
  EXPECT_EQ(out.string().view(), "second");

  // The old content of the caller's value is replaced, whatever its kind.
  variant_t number = U32(5);
  EXPECT_EQ(bag->GetProperty(7, number), uvo::sOk);
  EXPECT_EQ(number.kind(), uvo::types::variant_kind::string);
}

TEST_F(PropertyBagTest, ValuesAreCopiedDeeply) {
  auto bag = MakeBag();
  const std::string long_text(40, 'x');  // past the inline buffer
  variant_t in = Text(long_text.c_str());
  ASSERT_EQ(bag->SetProperty(1, in), uvo::sOk);
  in.set_string(std::string_view("changed"));
  variant_t out;
  ASSERT_EQ(bag->GetProperty(1, out), uvo::sOk);
  EXPECT_EQ(out.string().view(), long_text);
  EXPECT_NE(out.string().data(), in.string().data());

  auto object = testhost::make<PlainImpl>();
  {
    variant_t holder;
    holder.set_object(object.get());
    ASSERT_EQ(bag->SetProperty(2, holder), uvo::sOk);
  }
  // The holder has released its reference at the end of its block, so what remains beyond our own
  // belongs to the bag.
  EXPECT_EQ(object->refs(), 2u);  // ours and the bag's
  variant_t copy;
  ASSERT_EQ(bag->GetProperty(2, copy), uvo::sOk);
  EXPECT_EQ(copy.object(), static_cast<uvo::IObject*>(object.get()));
  EXPECT_EQ(object->refs(), 3u);
  // Clearing the copy and dropping the bag each give back one reference, from 3 down to 1.
  copy.clear();
  bag.reset();
  EXPECT_EQ(object->refs(), 1u);
}

TEST_F(PropertyBagTest, EnumeratesInIdOrder) {
  auto bag = MakeBag();
  // Inserted as 5, 1, 3 with ten times the id as value, so sorted output cannot be confused with
  // insertion order.
  for (std::uint32_t id : {5u, 1u, 3u}) ASSERT_EQ(bag->SetProperty(id, U32(id * 10)), uvo::sOk);
  auto e = Enumerate(bag.get());

  std::uint32_t id = 0;
  variant_t value;
  for (std::uint32_t want : {1u, 3u, 5u}) {
    ASSERT_EQ(e->Next(&id, &value), uvo::sOk);
    EXPECT_EQ(id, want);
    EXPECT_EQ(value.scalar<std::uint32_t>(), want * 10);
  }
  // The marker 99 must survive the call at the end, where Next reports eUnspecified and writes
  // nothing.
  id = 99;
  EXPECT_EQ(e->Next(&id, &value), uvo::eUnspecified);
  EXPECT_EQ(id, 99u);
  EXPECT_EQ(e->Next(nullptr, nullptr), uvo::eUnspecified);

  EXPECT_EQ(e->Reset(), uvo::sOk);
  ASSERT_EQ(e->Next(&id, nullptr), uvo::sOk);
  EXPECT_EQ(id, 1u);
  ASSERT_EQ(e->Next(nullptr, &value), uvo::sOk);  // neither place is required
  EXPECT_EQ(value.scalar<std::uint32_t>(), 30u);
  EXPECT_EQ(Walk(e.get()), std::vector<std::uint32_t>{5});
}

// Skip succeeds when it can pass the full number of entries, even if that lands exactly on the
// end: 2 of 2 gives sOk, 3 of 2 gives sFalse and also stops at the end. Skipping 0 succeeds
// anywhere, and the largest count must end the same way as 3.
TEST_F(PropertyBagTest, Skip) {
  auto bag = MakeBag();
  ASSERT_EQ(bag->SetProperty(1, U32(1)), uvo::sOk);
  ASSERT_EQ(bag->SetProperty(2, U32(2)), uvo::sOk);
  auto e = Enumerate(bag.get());
  EXPECT_EQ(e->Skip(0), uvo::sOk);
  EXPECT_EQ(e->Skip(2), uvo::sOk);
  EXPECT_EQ(e->Next(nullptr, nullptr), uvo::eUnspecified);
  EXPECT_EQ(e->Skip(0), uvo::sOk);

  e->Reset();
  EXPECT_EQ(e->Skip(3), uvo::sFalse);
  EXPECT_EQ(e->Next(nullptr, nullptr), uvo::eUnspecified);

  e->Reset();
  EXPECT_EQ(e->Skip(1), uvo::sOk);
  EXPECT_EQ(Walk(e.get()), std::vector<std::uint32_t>{2});
  e->Reset();
  EXPECT_EQ(e->Skip(~std::uint64_t{0}), uvo::sFalse);
}

TEST_F(PropertyBagTest, WalkSeesEntriesAddedAheadOfIt) {
  auto bag = MakeBag();
  ASSERT_EQ(bag->SetProperty(10, U32(0)), uvo::sOk);
  ASSERT_EQ(bag->SetProperty(50, U32(0)), uvo::sOk);
  auto e = Enumerate(bag.get());
  std::uint32_t id = 0;
  ASSERT_EQ(e->Next(&id, nullptr), uvo::sOk);
  EXPECT_EQ(id, 10u);

  // The position is now the next entry, 50. Ids ahead of it (70, 90) are seen in order; ids
  // behind it (5, and 30 between the entry handed out and the position) are not. A new value
  // under an id ahead is what the walk hands out.
  for (std::uint32_t added : {90u, 5u, 70u, 30u}) ASSERT_EQ(bag->SetProperty(added, U32(added)), uvo::sOk);
  ASSERT_EQ(bag->SetProperty(50, U32(7)), uvo::sOk);

  variant_t value;
  ASSERT_EQ(e->Next(&id, &value), uvo::sOk);
  EXPECT_EQ(id, 50u);
  EXPECT_EQ(value.scalar<std::uint32_t>(), 7u);
  // 95 is not in the bag yet; 5 and 30 were added behind the position and stay unseen until Reset.
  EXPECT_EQ(Walk(e.get()), (std::vector<std::uint32_t>{70, 90}));

  // At the end the walk stays at the end.
  ASSERT_EQ(bag->SetProperty(95, U32(95)), uvo::sOk);
  EXPECT_EQ(e->Next(nullptr, nullptr), uvo::eUnspecified);

  e->Reset();
  EXPECT_EQ(Walk(e.get()), (std::vector<std::uint32_t>{5, 10, 30, 50, 70, 90, 95}));
}

TEST_F(PropertyBagTest, ObjectsAndCounting) {
  const std::uint32_t before = uvo::detail::module_object_count();
  auto bag = MakeBag();
  EXPECT_EQ(uvo::detail::module_object_count(), before + 1);

  void* p = nullptr;
  // Id 0 asks for the base object and yields the same pointer as the bag itself. Each successful
  // query adds a reference, which is released right after.
  ASSERT_EQ(bag->QueryInterface(0, &p), uvo::sOk);
  EXPECT_EQ(p, static_cast<void*>(bag.get()));
  static_cast<uvo::IObject*>(p)->Release();
  ASSERT_EQ(bag->QueryInterface(IPropertyBag::iid, &p), uvo::sOk);
  static_cast<uvo::IObject*>(p)->Release();
  // p is given a recognisable address because the two objects differ on a refused query: the bag
  // leaves the output as it was, while the enumerator sets it to null.
  p = &p;
  EXPECT_EQ(bag->QueryInterface(IEnumProperties::iid, &p), uvo::eNoInterface);
  EXPECT_EQ(p, static_cast<void*>(&p));

  ASSERT_EQ(bag->SetProperty(4, U32(4)), uvo::sOk);
  auto e = Enumerate(bag.get());
  EXPECT_EQ(uvo::detail::module_object_count(), before + 2);
  ASSERT_EQ(e->QueryInterface(0, &p), uvo::sOk);
  EXPECT_EQ(p, static_cast<void*>(e.get()));
  static_cast<uvo::IObject*>(p)->Release();
  ASSERT_EQ(e->QueryInterface(IEnumProperties::iid, &p), uvo::sOk);
  static_cast<uvo::IObject*>(p)->Release();
  p = &p;
  EXPECT_EQ(e->QueryInterface(IPropertyBag::iid, &p), uvo::eNoInterface);
  EXPECT_EQ(p, nullptr);

  // The enumerator keeps the bag alive.
  bag.reset();
  EXPECT_EQ(uvo::detail::module_object_count(), before + 2);
  EXPECT_EQ(Walk(e.get()), std::vector<std::uint32_t>{4});
  e.reset();
  EXPECT_EQ(uvo::detail::module_object_count(), before);
}

// A long narrow string whose allocator fails from the next allocation on when asked to.
struct FailingText {
  // 40 characters are past the inline buffer, so copying this value has to go through the
  // allocator. As value is declared after allocator, it is destroyed first.
  FailingText() : allocator(testhost::make<testhost::CountingAllocatorImpl>()) {
    value.set_string(uvo::types::string_t(std::string(40, 'f').c_str(), uvo::abi_v1_allocator(allocator.get())));
  }
  void FailFromNow() { allocator->FailAt(allocator->allocations() + 1, true); }

  ref_ptr<testhost::CountingAllocator> allocator;
  variant_t value;
};

TEST_F(PropertyBagTest, FailedSetLeavesTheBagAsItWas) {
  auto bag = MakeBag();
  ASSERT_EQ(bag->SetProperty(2, U32(22)), uvo::sOk);
  FailingText failing;
  failing.FailFromNow();

  // Covers both paths: id 1 would be a new entry, id 2 would replace one. Neither may leave an
  // empty entry or lose the old 22.
  EXPECT_EQ(bag->SetProperty(1, failing.value), uvo::eOutOfMemory);
  EXPECT_EQ(bag->SetProperty(2, failing.value), uvo::eOutOfMemory);
  EXPECT_EQ(Count(bag.get()), 1u);
  variant_t out;
  EXPECT_EQ(bag->GetProperty(1, out), uvo::eNotFound);
  ASSERT_EQ(bag->GetProperty(2, out), uvo::sOk);
  EXPECT_EQ(out.scalar<std::uint32_t>(), 22u);
  EXPECT_EQ(Walk(Enumerate(bag.get()).get()), std::vector<std::uint32_t>{2});

  try {
    // The wrapper turns the failed result into an exception that carries the code.
    traffic_processing::wrappers::PropertyBagWrapper::SetProperty(bag.get(), 1, failing.value);
    ADD_FAILURE() << "no exception";
  } catch (const uvo::CheckResultFailedException& e) {
    EXPECT_STREQ(e.file(), "wrappers/uvo/property_bag");
    EXPECT_EQ(e.line(), 13);
    EXPECT_EQ(e.result(), uvo::eOutOfMemory);
  }
  EXPECT_NO_THROW(traffic_processing::wrappers::PropertyBagWrapper::SetProperty(bag.get(), 1, U32(1)));
  EXPECT_EQ(Count(bag.get()), 2u);
}

TEST_F(PropertyBagTest, FailedCopyOutKeepsTheBagAndThePosition) {
  auto bag = MakeBag();
  FailingText failing;
  ASSERT_EQ(bag->SetProperty(1, failing.value), uvo::sOk);
  ASSERT_EQ(bag->SetProperty(2, U32(2)), uvo::sOk);
  auto e = Enumerate(bag.get());
  failing.FailFromNow();  // the stored copy shares the allocator

  variant_t out = U32(9);
  // Unlike a missing id, a failed copy does change the caller's value.
  EXPECT_EQ(bag->GetProperty(1, out), uvo::eOutOfMemory);
  EXPECT_EQ(out.kind(), uvo::types::variant_kind::empty);  // emptied before the copy
  std::uint32_t id = 0;
  // The failed Next must not advance, or the retry below would return id 2 and entry 1 would be
  // lost to the walk.
  EXPECT_EQ(e->Next(&id, &out), uvo::eOutOfMemory);
  EXPECT_EQ(id, 0u);

  failing.allocator->FailNever();
  ASSERT_EQ(e->Next(&id, &out), uvo::sOk);
  EXPECT_EQ(id, 1u);
  EXPECT_EQ(out.string().view(), std::string(40, 'f'));
  ASSERT_EQ(bag->GetProperty(1, out), uvo::sOk);
  EXPECT_EQ(Walk(e.get()), std::vector<std::uint32_t>{2});
}

}  // namespace
