/*
 * Exercises a filter registry that keeps request and response filters in two lists, sorted by
 * order key and then by registration order. The fixture wires a manager to a recording tracer, a
 * provider that supplies name and order key per type, and a reference-counted factory; tests
 * register descriptors and compare the resulting lists as plain values. Lists are handed out as
 * snapshots, so a change shows only in a list fetched after it. Ids start at 1 for a new manager
 * and follow the order of calls, so an extra registration shifts the ids expected later. Factory
 * reference counts show which entries are still alive.
 */
#include "component/traffic_processing/protocollers/http/pipeline/component/filters_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testhost/allocator.h"
#include "testhost/filter_info_provider.h"
#include "testhost/tracer.h"

namespace {

namespace pl = traffic_processing::protocollers::http::pipeline;

// One object serves both sides, so a single reference count covers request and response entries
// alike. Both overloads hand back a null filter with sFalse, since the tests look at registered
// factory pointers and counts rather than at filters.
class FactoryImpl : public uvo::object::Ifaces<pl::IRequestFilterFactory, pl::IResponseFilterFactory> {
 public:
  uvo::result_t CreateFilter(pl::IRequestFilterSession*, pl::IHttpFilter** filter) noexcept override {
    *filter = nullptr;
    return uvo::sFalse;
  }
  uvo::result_t CreateFilter(pl::IResponseFilterSession*, pl::IHttpFilter** filter) noexcept override {
    *filter = nullptr;
    return uvo::sFalse;
  }
};
using Factory = testhost::HostObject<FactoryImpl>;

// Value initialisation leaves the remaining fields empty, so transformation_ids holds nothing
// unless a test fills it in.
pl::FilterDescriptor Descriptor(std::uint32_t type, std::uint32_t kind = 0) {
  pl::FilterDescriptor d{};
  d.type = type;
  d.kind = kind;
  return d;
}

// Owned copy of the fields that the order and identity checks need. The name is a std::string, so
// an Entry outlives the snapshot it came from, and the defaulted comparison covers all three
// fields.
struct Entry {
  std::uint32_t id;
  std::string name;
  std::uint32_t order_key;
  friend bool operator==(const Entry&, const Entry&) = default;
};

// A template because request and response snapshots are different pointer types. It dereferences
// the list at once, so the pointer must not be null; an empty list gives an empty vector.
template <class List>
std::vector<Entry> Entries(const List& list) {
  std::vector<Entry> out;
  for (const auto& e : *list) out.push_back({e.id, std::string(e.name.view()), e.order_key});
  return out;
}

std::vector<std::string> Texts(const testhost::Tracer& tracer, std::uint32_t level) { return tracer.texts(level); }

class FiltersManagerTest : public ::testing::Test {
 protected:
  // Member initialisers run before this body, so the provider declared further down already
  // exists. The key is an integer division: types 1 to 9 get key 0 and types 10 to 19 get key 1,
  // which is why the low types in most tests tie and stay in id order. A later Set for the same
  // type replaces these values.
  FiltersManagerTest() {
    // Type t is named "f<t>" with order key t / 10 unless a test says otherwise.
    for (std::uint32_t t = 1; t <= 200; ++t) provider->Set(t, "f" + std::to_string(t), t / 10);
  }

  std::uint32_t AddRequest(std::uint32_t type) {
    std::uint32_t id = 0;
    // EXPECT rather than ASSERT, because the fatal form needs a function that returns void and
    // this one returns the id.
    EXPECT_EQ(manager->RegisterRequestFilter(Descriptor(type), request_factory(), &id), uvo::sOk);
    return id;
  }
  std::uint32_t AddResponse(std::uint32_t type) {
    std::uint32_t id = 0;
    EXPECT_EQ(manager->RegisterResponseFilter(Descriptor(type), response_factory(), &id), uvo::sOk);
    return id;
  }
  std::uint32_t AddLinked(std::uint32_t request_type, std::uint32_t response_type) {
    std::uint32_t id = 0;
    EXPECT_EQ(manager->RegisterLinkedFilters(Descriptor(request_type), request_factory(), Descriptor(response_type),
                                             response_factory(), &id),
              uvo::sOk);
    return id;
  }
  // The implicit conversion selects the request interface of the shared object. Comparisons with a
  // stored factory pointer go through the same interface, as two bases of one object can have
  // different addresses.
  pl::IRequestFilterFactory* request_factory() { return factory.get(); }
  pl::IResponseFilterFactory* response_factory() { return factory.get(); }

  uvo::ref_ptr<testhost::Tracer> tracer = testhost::make<testhost::TracerImpl>();
  uvo::ref_ptr<testhost::FilterInfoProvider> provider = testhost::make<testhost::FilterInfoProviderImpl>();
  uvo::ref_ptr<Factory> factory = testhost::make<FactoryImpl>();
  // Declared last because its initialiser uses the tracer and the provider, and members are
  // initialised in declaration order. It is also destroyed first.
  std::shared_ptr<pl::FiltersManager> manager = pl::FiltersManager::Create(tracer.get(), provider.get());
};

TEST(FilterLabelTest, NameSlashDecimalId) {
  EXPECT_EQ(pl::MakeFilterLabel("abc", 12).view(), "abc/12");
  EXPECT_EQ(pl::MakeFilterLabel("", 0).view(), "/0");
  // The largest 32-bit id has to come out as unsigned decimal; a signed conversion would print -1
  // here.
  EXPECT_EQ(pl::MakeFilterLabel("a-rather-long-filter-name", 4294967295u).view(),
            "a-rather-long-filter-name/4294967295");
}

TEST_F(FiltersManagerTest, IdsComeFromOneCounterAndALinkedPairTakesOne) {
  EXPECT_EQ(AddRequest(1), 1u);
  EXPECT_EQ(AddResponse(2), 2u);
  EXPECT_EQ(AddLinked(3, 4), 3u);
  EXPECT_EQ(AddRequest(5), 4u);
  // Id 2 is absent here and id 3 appears in both lists: the counter is shared, and both halves of
  // a linked pair carry the same id.
  EXPECT_EQ(Entries(manager->GetRequestFilterList()),
            (std::vector<Entry>{{1, "f1", 0}, {3, "f3", 0}, {4, "f5", 0}}));
  EXPECT_EQ(Entries(manager->GetResponseFilterList()), (std::vector<Entry>{{2, "f2", 0}, {3, "f4", 0}}));
  // The provider is asked once per descriptor, always with 6.
  const auto calls = provider->calls();
  // Four registrations make five lookups because the linked pair needs two. The request half is
  // looked up first, so types 3 and 4 sit at indexes 2 and 3.
  ASSERT_EQ(calls.size(), 5u);
  for (const auto& c : calls) EXPECT_EQ(c.what, 6u);
  EXPECT_EQ(calls[2].type, 3u);
  EXPECT_EQ(calls[3].type, 4u);
}

TEST_F(FiltersManagerTest, EntryCopiesDescriptorAndProvider) {
  auto alloc = testhost::make<testhost::CountingAllocatorImpl>();
  pl::FilterDescriptor d = Descriptor(7, 2);
  d.transformation_ids = uvo::types::vector_t<std::uint32_t>({3, 9}, uvo::abi_v1_allocator(alloc.get()));
  // Replaces the fixture's "f7" with key 0, so the checks below can tell that name and key come
  // from the provider at registration.
  provider->Set(7, "body-rewriter-with-a-long-name", 42);
  std::uint32_t id = 0;
  ASSERT_EQ(manager->RegisterResponseFilter(d, response_factory(), &id), uvo::sOk);
  // The snapshot must stay in a local variable, because the reference e below points into it.
  const auto list = manager->GetResponseFilterList();
  ASSERT_EQ(list->size(), 1u);
  const pl::ResponseFilterInfo& e = (*list)[0];
  EXPECT_EQ(e.id, id);
  EXPECT_EQ(e.type, 7u);
  EXPECT_EQ(e.kind, 2u);
  EXPECT_EQ(e.order_key, 42u);
  EXPECT_EQ(e.name.view(), "body-rewriter-with-a-long-name");
  EXPECT_EQ(std::vector<std::uint32_t>(e.transformation_ids.begin(), e.transformation_ids.end()),
            (std::vector<std::uint32_t>{3, 9}));
  // The copied vector keeps the descriptor's allocator instead of falling back to a default one.
  // The allocation failure test depends on this to make list copies fail.
  EXPECT_EQ(e.transformation_ids.get_allocator().get(), alloc.get());
  EXPECT_EQ(e.factory.get(), response_factory());
}

TEST_F(FiltersManagerTest, SortsByUnsignedOrderKey) {
  provider->Set(1, "a", 30);
  provider->Set(2, "b", 10);
  provider->Set(3, "c", 20);
  provider->Set(4, "d", 0x80000000u);  // above every key when compared unsigned
  provider->Set(5, "e", 0);
  // Type 4 is registered before type 3, so type 4 gets id 3 and type 3 gets id 4. That makes the
  // expected ids differ from the type numbers.
  for (std::uint32_t t : {1, 2, 4, 3, 5}) AddRequest(t);
  EXPECT_EQ(Entries(manager->GetRequestFilterList()),
            (std::vector<Entry>{{5, "e", 0}, {2, "b", 10}, {4, "c", 20}, {1, "a", 30}, {3, "d", 0x80000000u}}));
}

// Equal keys stay in registration order however long the list grows; an unstable sort
// reorders them once the list passes 16 entries.
TEST_F(FiltersManagerTest, EqualKeysKeepRegistrationOrder) {
  for (std::uint32_t i = 1; i <= 40; ++i) {
    // The keys cycle through 3, 2, 1, 0, so new entries keep landing in the middle of the list
    // among equals. Round i uses id 2i-1 for the single filter and 2i for the pair, giving 80
    // request entries and 40 response entries.
    provider->Set(i, "f" + std::to_string(i), (i * 7) % 4);
    AddRequest(i);
    AddLinked(i, i);
  }
  // Returns void so that ASSERT can be used. A failed ASSERT leaves only this lambda, and the test
  // goes on to the next list.
  auto check = [](const std::vector<Entry>& entries) {
    ASSERT_FALSE(entries.empty());
    for (std::size_t i = 1; i < entries.size(); ++i) {
      SCOPED_TRACE(i);
      ASSERT_LE(entries[i - 1].order_key, entries[i].order_key);
      if (entries[i - 1].order_key == entries[i].order_key) {
        // Ids grow with each registration, so within one key a strictly rising id means
        // registration order; it also rules out duplicates.
        ASSERT_LT(entries[i - 1].id, entries[i].id);
      }
    }
  };
  check(Entries(manager->GetRequestFilterList()));
  check(Entries(manager->GetResponseFilterList()));
  // Removal keeps the order of what stays.
  for (std::uint32_t id = 1; id <= 80; id += 3) manager->UnregisterLinkedFilters(id);
  check(Entries(manager->GetRequestFilterList()));
  check(Entries(manager->GetResponseFilterList()));
}

TEST_F(FiltersManagerTest, SnapshotStaysAsItWasAndKeepsItsFactories) {
  AddRequest(1);
  AddResponse(2);
  const auto old_requests = manager->GetRequestFilterList();
  const auto old_responses = manager->GetResponseFilterList();
  const auto before_requests = Entries(old_requests);
  const auto before_responses = Entries(old_responses);

  // A second factory separates the counts: entries added after the snapshots use this one, entries
  // inside the snapshots use the fixture's.
  auto other = testhost::make<FactoryImpl>();
  std::uint32_t id = 0;
  ASSERT_EQ(manager->RegisterRequestFilter(Descriptor(3), other.get(), &id), uvo::sOk);
  ASSERT_EQ(manager->RegisterLinkedFilters(Descriptor(4), other.get(), Descriptor(5), other.get(), &id), uvo::sOk);
  ASSERT_EQ(manager->UnregisterRequestFilter(1), uvo::sOk);
  ASSERT_EQ(manager->UnregisterResponseFilter(2), uvo::sOk);

  EXPECT_EQ(Entries(old_requests), before_requests);
  EXPECT_EQ(Entries(old_responses), before_responses);
  // Guards against a pass in which nothing changed at all: the current list must differ from the
  // old one.
  EXPECT_NE(Entries(manager->GetRequestFilterList()), before_requests);
  // The removed filters' factory lives on in the old snapshots only.
  const std::uint32_t held = factory->refs();
  // One reference belongs to the fixture and one to the entry in each old snapshot. The other
  // factory has its local reference plus three entries: the single filter and both halves of the
  // pair.
  EXPECT_EQ(held, 3u);
  EXPECT_EQ(other->refs(), 4u);
  // Destroying the manager drops its current lists, so the other factory falls back to 1. The old
  // snapshots own their entries and keep the first factory at 3.
  manager.reset();
  EXPECT_EQ(other->refs(), 1u);
  EXPECT_EQ(factory->refs(), held);
  EXPECT_EQ((*old_requests)[0].factory.get(), request_factory());
}

TEST_F(FiltersManagerTest, Unregistration) {
  // Unknown ids, also on empty lists, change nothing and succeed.
  EXPECT_EQ(manager->UnregisterRequestFilter(99), uvo::sOk);
  EXPECT_EQ(manager->UnregisterResponseFilter(99), uvo::sOk);
  EXPECT_EQ(manager->UnregisterLinkedFilters(99), uvo::sOk);
  EXPECT_TRUE(manager->GetRequestFilterList()->empty());

  const std::uint32_t single = AddRequest(1);   // 1
  const std::uint32_t linked = AddLinked(2, 3);  // 2
  const std::uint32_t response = AddResponse(4);  // 3
  const std::uint32_t other_linked = AddLinked(5, 6);  // 4
  // Starting point: requests hold ids 1, 2 and 4, responses hold ids 2, 3 and 4. Ids 2 and 4 are
  // the linked pairs.
  const auto requests = Entries(manager->GetRequestFilterList());
  const auto responses = Entries(manager->GetResponseFilterList());

  EXPECT_EQ(manager->UnregisterRequestFilter(99), uvo::sOk);
  EXPECT_EQ(Entries(manager->GetRequestFilterList()), requests);

  // The linked call with a request-only id removes that filter; the response list stays.
  EXPECT_EQ(manager->UnregisterLinkedFilters(single), uvo::sOk);
  EXPECT_EQ(Entries(manager->GetRequestFilterList()),
            (std::vector<Entry>{{linked, "f2", 0}, {other_linked, "f5", 0}}));
  EXPECT_EQ(Entries(manager->GetResponseFilterList()), responses);

  // A single removal with a linked id takes only its own half.
  EXPECT_EQ(manager->UnregisterRequestFilter(linked), uvo::sOk);
  EXPECT_EQ(Entries(manager->GetRequestFilterList()), (std::vector<Entry>{{other_linked, "f5", 0}}));
  EXPECT_EQ(Entries(manager->GetResponseFilterList()), responses);
  EXPECT_EQ(manager->UnregisterResponseFilter(response), uvo::sOk);
  EXPECT_EQ(Entries(manager->GetResponseFilterList()),
            (std::vector<Entry>{{linked, "f3", 0}, {other_linked, "f6", 0}}));

  EXPECT_EQ(manager->UnregisterLinkedFilters(other_linked), uvo::sOk);
  EXPECT_TRUE(manager->GetRequestFilterList()->empty());
  // The response half of the first pair is still here because only its request half was removed
  // above. Its entry and the fixture account for the two factory references checked next.
  EXPECT_EQ(Entries(manager->GetResponseFilterList()), (std::vector<Entry>{{linked, "f3", 0}}));
  EXPECT_EQ(factory->refs(), 2u);
}

// A snapshot of no filters is a list like any other, and stays empty whatever is registered
// after it; each list is empty again once its last filter goes.
TEST_F(FiltersManagerTest, EmptySnapshotsAreListsToo) {
  const pl::RequestFilterListPtr requests = manager->GetRequestFilterList();
  const pl::ResponseFilterListPtr responses = manager->GetResponseFilterList();
  // Checks the pointers themselves, not the contents, so a caller can iterate a snapshot without a
  // null test even before the first registration.
  ASSERT_TRUE(requests && responses);
  const std::uint32_t id = AddLinked(1, 2);
  EXPECT_TRUE(requests->empty());
  EXPECT_TRUE(responses->empty());
  EXPECT_EQ(manager->GetRequestFilterList()->size(), 1u);
  EXPECT_EQ(manager->GetResponseFilterList()->size(), 1u);
  // Removes one half of the pair, so the response list becomes empty while the request list keeps
  // its entry.
  EXPECT_EQ(manager->UnregisterResponseFilter(id), uvo::sOk);
  ASSERT_TRUE(manager->GetResponseFilterList());
  EXPECT_TRUE(manager->GetResponseFilterList()->empty());
  EXPECT_EQ(manager->GetRequestFilterList()->size(), 1u);
}

TEST_F(FiltersManagerTest, TracesRegistrationsWithLabels) {
  provider->Set(1, "abc", 0);
  provider->Set(2, "req", 0);
  provider->Set(3, "resp", 0);
  AddRequest(1);
  AddLinked(2, 3);
  AddResponse(1);
  manager->UnregisterRequestFilter(1);
  manager->UnregisterResponseFilter(3);
  manager->UnregisterLinkedFilters(2);
  // Comparing the whole vector also rules out additional info records. A registration is traced
  // with name and id, a removal with the id alone, and the linked message joins two labels that
  // share id 2.
  EXPECT_EQ(Texts(*tracer, uvo::kTraceInfo),
            (std::vector<std::string>{"Register request filter abc/1", "Register linked filters: req/2/resp/2",
                                      "Register response filter abc/3", "Unregister request filter 1",
                                      "Unregister response filter 3", "Unregister linked filters 2"}));
}

TEST_F(FiltersManagerTest, NullFactoriesAreRefused) {
  auto expect_refused = [&](uvo::result_t r) {
    EXPECT_EQ(r, uvo::eInvalidArgument);
  };
  // A marker value: finding 77 afterwards shows that a refused call does not write the output id.
  std::uint32_t id = 77;
  expect_refused(manager->RegisterRequestFilter(Descriptor(1), nullptr, &id));
  expect_refused(manager->RegisterResponseFilter(Descriptor(1), nullptr, &id));
  expect_refused(manager->RegisterLinkedFilters(Descriptor(1), nullptr, Descriptor(2), response_factory(), &id));
  expect_refused(manager->RegisterLinkedFilters(Descriptor(1), request_factory(), Descriptor(2), nullptr, &id));
  EXPECT_EQ(id, 77u);
  EXPECT_TRUE(manager->GetRequestFilterList()->empty());
  EXPECT_TRUE(manager->GetResponseFilterList()->empty());
  // No lookup was made, so the null check comes before the provider is asked. For a pair, both
  // factories are checked before the first lookup.
  EXPECT_TRUE(provider->calls().empty());
  EXPECT_EQ(factory->refs(), 1u);
  EXPECT_EQ(AddRequest(1), 1u);  // no id was used
  const auto errors = Texts(*tracer, uvo::kTraceError);
  ASSERT_EQ(errors.size(), 4u);
  // rfind with position 0 can match only at the start, so this is a prefix test: the error text
  // must begin with the name of the refusing method.
  EXPECT_EQ(errors[0].rfind("RegisterRequestFilter", 0), 0u) << errors[0];
  EXPECT_EQ(errors[2].rfind("RegisterLinkedFilters", 0), 0u) << errors[2];
}

TEST_F(FiltersManagerTest, ProviderFailureRegistersNothingAndUsesNoId) {
  std::uint32_t id = 77;
  // One Fail call spoils one lookup: it is armed again before each registration, and the
  // AddRequest further down succeeds without clearing anything.
  provider->Fail();
  EXPECT_EQ(manager->RegisterRequestFilter(Descriptor(1), request_factory(), &id), uvo::eOutOfMemory);
  provider->Fail();
  EXPECT_EQ(manager->RegisterResponseFilter(Descriptor(1), response_factory(), &id), uvo::eOutOfMemory);
  // A failed lookup of a linked pair registers neither half.
  provider->Fail();
  EXPECT_EQ(manager->RegisterLinkedFilters(Descriptor(1), request_factory(), Descriptor(2), response_factory(), &id),
            uvo::eOutOfMemory);
  // The lookup comes before the id is taken, so the output stays 77 and the next registration gets
  // id 1. A failure while inserting behaves differently: there the id is already written and used
  // up.
  EXPECT_EQ(id, 77u);
  EXPECT_TRUE(manager->GetRequestFilterList()->empty());
  EXPECT_TRUE(manager->GetResponseFilterList()->empty());
  EXPECT_EQ(factory->refs(), 1u);
  EXPECT_EQ(AddRequest(1), 1u);
  const auto errors = Texts(*tracer, uvo::kTraceError);
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[1].rfind("RegisterResponseFilter", 0), 0u) << errors[1];
}

// Copying the current list can fail (its entries' transformation ids live in the host's
// allocator). The id is then used up, the list stays as it was, and a linked registration
// leaves neither half behind.
TEST_F(FiltersManagerTest, FailedInsertionLeavesListsAsTheyWere) {
  auto alloc = testhost::make<testhost::CountingAllocatorImpl>();
  pl::FilterDescriptor with_ids = Descriptor(1);
  with_ids.transformation_ids = uvo::types::vector_t<std::uint32_t>({5}, uvo::abi_v1_allocator(alloc.get()));
  std::uint32_t id = 0;
  ASSERT_EQ(manager->RegisterResponseFilter(with_ids, response_factory(), &id), uvo::sOk);
  // Now each list has one entry whose ids live in the counting allocator, so copying either list
  // costs one allocation there. The descriptors registered later carry no ids and add none.
  ASSERT_EQ(manager->RegisterRequestFilter(with_ids, request_factory(), &id), uvo::sOk);
  const auto requests = Entries(manager->GetRequestFilterList());
  const auto responses = Entries(manager->GetResponseFilterList());

  // The next allocation is the copy of the response entry's ids while the pair is inserted.
  alloc->FailAt(alloc->allocations() + 2);
  ASSERT_EQ(manager->RegisterLinkedFilters(Descriptor(2), request_factory(), Descriptor(3), response_factory(), &id),
            uvo::eOutOfMemory);
  // The first allocation copies the request entry and the second, for the response entry, fails.
  // Id 3 has been written by then, yet the request list must not show the new half, so neither
  // list may be replaced until both copies exist.
  EXPECT_EQ(id, 3u);
  EXPECT_EQ(Entries(manager->GetRequestFilterList()), requests);
  EXPECT_EQ(Entries(manager->GetResponseFilterList()), responses);

  // FailAt counts failed attempts too.
  alloc->FailAt(alloc->allocations() + 1 + 1);
  ASSERT_EQ(manager->RegisterRequestFilter(Descriptor(4), request_factory(), &id), uvo::eOutOfMemory);
  EXPECT_EQ(id, 4u);
  EXPECT_EQ(Entries(manager->GetRequestFilterList()), requests);

  // Two attempts have failed by now and allocations() leaves them out, hence the 2; the 1 selects
  // the next attempt.
  alloc->FailAt(alloc->allocations() + 2 + 1);
  // Even an unknown id copies the list before anything is removed, so a removal that would change
  // nothing can still run out of memory.
  ASSERT_EQ(manager->UnregisterResponseFilter(99), uvo::eOutOfMemory);
  EXPECT_EQ(Entries(manager->GetResponseFilterList()), responses);

  alloc->FailNever();
  EXPECT_EQ(AddLinked(2, 3), 5u);
  // The fixture's reference, the two single entries and both halves of the new pair make 5. Ids 3
  // and 4 went to the failed calls, so the pair got id 5.
  EXPECT_EQ(factory->refs(), 5u);
  manager.reset();
  EXPECT_EQ(factory->refs(), 1u);
}

TEST_F(FiltersManagerTest, HoldsItsOwnTracerReference) {
  const std::uint32_t before = tracer->refs();
  auto second = pl::FiltersManager::Create(tracer.get(), provider.get());
  EXPECT_EQ(tracer->refs(), before + 1);
  // A plain pointer that adds no reference, so the counts below stay exact. It is valid only while
  // the second manager holds the tracer and must not be used after second.reset().
  testhost::Tracer* raw = tracer.get();
  tracer.reset();  // the Pipeline is gone; the bundles still hold the manager
  manager.reset();
  std::uint32_t id = 0;
  EXPECT_EQ(second->RegisterRequestFilter(Descriptor(1), request_factory(), &id), uvo::sOk);
  EXPECT_EQ(raw->records().size(), 1u);
  EXPECT_EQ(raw->refs(), 1u);
  second.reset();  // releases the last tracer reference
}

// Writers register and unregister while readers check every snapshot they take: always
// sorted, stable within equal keys, and never changing while held. Run under ASan here;
// ThreadSanitizer needs its own build.
TEST_F(FiltersManagerTest, RegistrationsAgainstSnapshotsOnSeveralThreads) {
  constexpr int kWriters = 4;
  constexpr int kReaders = 4;
  constexpr int kRounds = 300;
  // Readers loop until this reaches zero, so they overlap with the writers' final removals as
  // well.
  std::atomic<int> writers_left{kWriters};
  std::atomic<bool> bad{false};

  auto check = [&](const auto& list) {
    for (std::size_t i = 1; i < list->size(); ++i) {
      const auto& a = (*list)[i - 1];
      const auto& b = (*list)[i];
      // Equal keys need strictly rising ids, so an entry that was inserted twice is caught too.
      // The flag is atomic because several readers may set it at once.
      if (a.order_key > b.order_key || (a.order_key == b.order_key && a.id >= b.id)) bad = true;
    }
  };
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    // The writer number is captured by value because the loop changes it while the threads run;
    // everything else is shared by reference.
    threads.emplace_back([&, w] {
      std::vector<std::uint32_t> mine;
      for (int r = 0; r < kRounds; ++r) {
        // Keeps the type within 1 to 200, the range the fixture has set up. Writer 1 in round 0
        // gives 300 % 200 + 1 = 101.
        const std::uint32_t type = static_cast<std::uint32_t>(1 + (w * kRounds + r) % 200);
        std::uint32_t id = 0;
        uvo::result_t res = r % 3 == 0 ? manager->RegisterLinkedFilters(Descriptor(type), request_factory(),
                                                                         Descriptor(type), response_factory(), &id)
                            : r % 3 == 1 ? manager->RegisterRequestFilter(Descriptor(type), request_factory(), &id)
                                         : manager->RegisterResponseFilter(Descriptor(type), response_factory(), &id);
        if (res != uvo::sOk) bad = true;
        mine.push_back(id);
        if (r % 4 == 3) {
          // The linked removal works for single ids as well, because it takes the id out of
          // whichever list holds it. The writer therefore need not remember how an id was
          // registered. Every fourth round drops the oldest one, leaving 225 of 300 for the final
          // loop.
          manager->UnregisterLinkedFilters(mine.front());
          mine.erase(mine.begin());
        }
      }
      for (std::uint32_t id : mine) manager->UnregisterLinkedFilters(id);
      --writers_left;
    });
  }
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&] {
      while (writers_left > 0) {
        const auto requests = manager->GetRequestFilterList();
        const auto responses = manager->GetResponseFilterList();
        // Copied before the checks and compared after them, so a writer that altered a published
        // list in between would show up as a difference.
        const auto seen = Entries(requests);
        check(requests);
        check(responses);
        if (Entries(requests) != seen) bad = true;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(bad);
  EXPECT_TRUE(manager->GetRequestFilterList()->empty());
  EXPECT_TRUE(manager->GetResponseFilterList()->empty());
  // All threads have been joined, so their snapshots are gone too. A count above 1 would mean that
  // an entry or an old list is still held somewhere.
  EXPECT_EQ(factory->refs(), 1u);
  // Ids were handed out once each.
  std::uint32_t id = 0;
  EXPECT_EQ(manager->RegisterRequestFilter(Descriptor(1), request_factory(), &id), uvo::sOk);
  // Each round takes one id, whether it registers a pair or a single filter: 4 * 300 = 1200, so
  // the next is 1201. A lost counter update would give a smaller number.
  EXPECT_EQ(id, static_cast<std::uint32_t>(kWriters * kRounds + 1));
}

}  // namespace
