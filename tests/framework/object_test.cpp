// Module objects: counting, QueryInterface tables, creation failures, simple objects,
// holders, casts and service lookup.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "component/uvo/rtl/objclient.h"
#include "component/uvo/rtl/object.h"
#include "component/uvo/rtl/query_interface_cast.h"
#include "component/uvo/rtl/runnable.h"
#include "testhost/host_object.h"
#include "testhost/service_registry.h"

namespace {

// The destructor is protected and not virtual, so an object can't be deleted through an interface
// pointer; its lifetime is controlled by Release. The static iid is what QueryInterface calls are
// matched against.
struct IAlpha : uvo::IObject {
  static constexpr uvo::iid_t iid = 0x11110001;
  virtual int Alpha() noexcept = 0;

 protected:
  ~IAlpha() = default;
};

struct IBeta : uvo::IObject {
  static constexpr uvo::iid_t iid = 0x11110002;
  virtual int Beta() noexcept = 0;

 protected:
  ~IBeta() = default;
};

// Derives from IAlpha, so an object listing both keeps one table pointer for the pair.
struct IGamma : IAlpha {
  static constexpr uvo::iid_t iid = 0x11110003;
  virtual int Gamma() noexcept = 0;

 protected:
  ~IGamma() = default;
};

// Must differ from each iid declared above, since the tests rely on it being refused.
constexpr uvo::iid_t kUnknownIid = 0x11119999;

// Raised by the Pair destructor and reset in SetUp, so a test can tell a real destruction from a
// mere drop in the count.
int g_destroyed = 0;

// Its two interfaces are unrelated, so each has its own table pointer. Beta returns one more than
// Alpha, which makes a call through the wrong table show up as a wrong number.
class Pair : public uvo::object::Ifaces<IAlpha, IBeta> {
 public:
  explicit Pair(int v) : v_(v) {}
  ~Pair() { ++g_destroyed; }
  int Alpha() noexcept override { return v_; }
  int Beta() noexcept override { return v_ + 1; }

 private:
  int v_;
};

// Lists a base ahead of the interface that derives from it.
class Layered : public uvo::object::Ifaces<IAlpha, IBeta, IGamma> {
 public:
  int Alpha() noexcept override { return 1; }
  int Beta() noexcept override { return 2; }
  int Gamma() noexcept override { return 3; }
};

// Lists a base after the interface that derives from it.
class Reversed : public uvo::object::Ifaces<IGamma, IBeta, IAlpha> {
 public:
  int Alpha() noexcept override { return 1; }
  int Beta() noexcept override { return 2; }
  int Gamma() noexcept override { return 3; }
};

// The returned pointer carries a reference that the caller must release. The cast from void* is
// valid only because QueryInterface stores a pointer to exactly the interface asked for.
template <class I>
I* query(uvo::IObject* o) {
  void* out = nullptr;
  EXPECT_EQ(o->QueryInterface(I::iid, &out), uvo::sOk);
  return static_cast<I*>(out);
}

// The module counter is shared by the whole process, so SetUp records its value and live() reports
// the difference. Objects that existed before the test then don't disturb the expected numbers.
class ObjectModel : public ::testing::Test {
 protected:
  void SetUp() override {
    g_destroyed = 0;
    live_ = uvo::detail::module_object_count();
  }
  std::uint32_t live() const { return uvo::detail::module_object_count() - live_; }

 private:
  std::uint32_t live_ = 0;
};

// Create hands back an object whose count is already 1, so the first AddRef answers 2. Two objects
// are used to show that the module counter follows objects, not references.
TEST_F(ObjectModel, CountsFromOneAndFreesAtZero) {
  auto* p = uvo::detail::ObjectImpl<Pair>::Create(7);
  EXPECT_EQ(live(), 1u);
  EXPECT_EQ(p->AddRef(), 2u);
  EXPECT_EQ(p->Release(), 1u);

  auto* q = uvo::detail::ObjectImpl<Pair>::Create(8);
  EXPECT_EQ(live(), 2u);
  EXPECT_EQ(q->Release(), 0u);
  EXPECT_EQ(live(), 1u);
  EXPECT_EQ(g_destroyed, 1);
  EXPECT_EQ(p->Release(), 0u);
  EXPECT_EQ(live(), 0u);
  EXPECT_EQ(g_destroyed, 2);
}

TEST_F(ObjectModel, AllInterfacePointersShareOneCount) {
  auto* obj = uvo::detail::ObjectImpl<Pair>::Create(10);
  IAlpha* a = query<IAlpha>(obj->object());  // count 2
  IBeta* b = query<IBeta>(a);                // count 3
  // Different addresses are required here; otherwise the releases below would not exercise two
  // separate table pointers on one count.
  ASSERT_NE(static_cast<void*>(a), static_cast<void*>(b));
  EXPECT_EQ(a->Alpha(), 10);
  EXPECT_EQ(b->Beta(), 11);

  EXPECT_EQ(b->AddRef(), 4u);
  EXPECT_EQ(a->Release(), 3u);
  EXPECT_EQ(b->Release(), 2u);
  EXPECT_EQ(obj->Release(), 1u);
  EXPECT_EQ(g_destroyed, 0);
  // The last reference goes through the second table pointer.
  EXPECT_EQ(b->Release(), 0u);
  EXPECT_EQ(g_destroyed, 1);
  EXPECT_EQ(live(), 0u);
}

// The object starts with two references, one from Create and one from the query, and every thread
// pairs AddRef with Release. The count can't reach zero during the loops, and must be back at 2
// afterwards.
TEST_F(ObjectModel, ReleaseFromManyThreadsKeepsTheCount) {
  auto* obj = uvo::detail::ObjectImpl<Pair>::Create(1);
  IBeta* b = query<IBeta>(obj->object());
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Odd threads go through the IBeta pointer and even ones through the object's own, so both
      // paths change the count at the same time.
      uvo::IObject* via = (t % 2) ? static_cast<uvo::IObject*>(b) : obj->object();
      for (int i = 0; i < kRounds; ++i) {
        via->AddRef();
        via->Release();
      }
    });
  }
  // The exact counts below are predictable only after all threads have finished.
  for (auto& t : threads) t.join();
  EXPECT_EQ(b->Release(), 1u);
  EXPECT_EQ(obj->Release(), 0u);
  EXPECT_EQ(g_destroyed, 1);
}

TEST_F(ObjectModel, QueryInterfaceTable) {
  auto* obj = uvo::detail::ObjectImpl<Pair>::Create(1);
  uvo::IObject* first = static_cast<IAlpha*>(obj);

  void* out = nullptr;
  // Iid 0 asks for the object itself, answered with the pointer of the first listed interface,
  // IAlpha.
  ASSERT_EQ(obj->object()->QueryInterface(0, &out), uvo::sOk);
  EXPECT_EQ(out, static_cast<void*>(first));
  EXPECT_EQ(obj->AddRef(), 3u);  // the query took one
  obj->Release();
  static_cast<uvo::IObject*>(out)->Release();

  // A miss leaves the count and the out slot alone.
  void* sentinel = &out;
  // A non-null marker is used so that a miss which stored null would be noticed too.
  out = sentinel;
  EXPECT_EQ(obj->object()->QueryInterface(kUnknownIid, &out), uvo::eNoInterface);
  EXPECT_EQ(obj->object()->QueryInterface(IGamma::iid, &out), uvo::eNoInterface);
  EXPECT_EQ(out, sentinel);
  // An answer of 2 means the count was 1 before this call, so neither miss kept a reference.
  EXPECT_EQ(obj->AddRef(), 2u);
  obj->Release();
  EXPECT_EQ(obj->Release(), 0u);
}

TEST_F(ObjectModel, BaseInterfaceMapsToTheInterfaceDerivedFromIt) {
  auto* obj = uvo::detail::ObjectImpl<Layered>::Create();
  // IAlpha is a base of IGamma, so only IBeta and IGamma have table pointers, in that order.
  void* beta = static_cast<IBeta*>(obj);
  void* gamma = static_cast<IGamma*>(obj);
  ASSERT_NE(beta, gamma);
  // Iid 0 and IAlpha both give the IGamma pointer, even though the IBeta pointer comes first in
  // the table order.
  struct Row {
    uvo::iid_t iid;
    void* expected;
  } rows[] = {{0, gamma}, {IAlpha::iid, gamma}, {IBeta::iid, beta}, {IGamma::iid, gamma}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.iid);
    void* out = nullptr;
    ASSERT_EQ(obj->object()->QueryInterface(r.iid, &out), uvo::sOk);
    EXPECT_EQ(out, r.expected);
    // Gives back the reference the query took; without this the final Release would not return 0.
    static_cast<uvo::IObject*>(out)->Release();
  }
  EXPECT_EQ(static_cast<IGamma*>(gamma)->Gamma(), 3);
  EXPECT_EQ(static_cast<IGamma*>(gamma)->Alpha(), 1);
  EXPECT_EQ(obj->Release(), 0u);
}

// With IGamma listed first, iid 0, IGamma and IAlpha must all lead to the same address, so a later
// base adds no pointer of its own.
TEST_F(ObjectModel, BaseListedAfterItsDerivedInterfaceSharesItsPointer) {
  auto* obj = uvo::detail::ObjectImpl<Reversed>::Create();
  void* gamma = static_cast<IGamma*>(obj);
  for (uvo::iid_t iid : {uvo::iid_t{0}, IGamma::iid, IAlpha::iid}) {
    SCOPED_TRACE(iid);
    void* out = nullptr;
    ASSERT_EQ(obj->object()->QueryInterface(iid, &out), uvo::sOk);
    EXPECT_EQ(out, gamma);
    static_cast<uvo::IObject*>(out)->Release();
  }
  EXPECT_EQ(obj->Release(), 0u);
}

int g_member_destroyed = 0;
// Counts destructions, to show that a half-built object still cleans up its finished members. The
// string is long enough to need heap memory in common library implementations.
struct Member {
  ~Member() { ++g_member_destroyed; }
  std::string heap = std::string(100, 'x');  // a leak would show under the sanitizer
};

// The member is built before the constructor body runs. When the body throws, C++ destroys the
// member but does not run this class's own destructor.
class ThrowingCtor : public uvo::object::Ifaces<IAlpha> {
 public:
  explicit ThrowingCtor(bool fail) {
    if (fail) throw std::runtime_error("ctor");
  }
  int Alpha() noexcept override { return 0; }

 private:
  Member member_;
};

TEST_F(ObjectModel, ThrowingConstructorRestoresTheCounter) {
  g_member_destroyed = 0;
  // The exception must reach the caller unchanged, with the module counter back at its earlier
  // value and the member destroyed once.
  EXPECT_THROW(uvo::detail::ObjectImpl<ThrowingCtor>::Create(true), std::runtime_error);
  EXPECT_EQ(live(), 0u);
  EXPECT_EQ(g_member_destroyed, 1);

  auto* ok = uvo::detail::ObjectImpl<ThrowingCtor>::Create(false);
  EXPECT_EQ(live(), 1u);
  ok->Release();
  EXPECT_EQ(live(), 0u);
}

// Stands in for the allocator of an object. Deallocate reports a test failure because there is no
// block to give back when allocate returned null.
struct NoMemory {
  static void* allocate(std::size_t) noexcept { return nullptr; }
  static void deallocate(void*) noexcept { ADD_FAILURE() << "nothing was allocated"; }
};

// A null block becomes std::bad_alloc before any Pair is constructed, which is why the destruction
// count stays at 0.
TEST_F(ObjectModel, OutOfMemoryAtCreationLeavesTheCounter) {
  using Impl = uvo::detail::ObjectImpl<Pair, NoMemory>;
  EXPECT_THROW(Impl::Create(1), std::bad_alloc);
  EXPECT_EQ(live(), 0u);
  EXPECT_EQ(g_destroyed, 0);
}

// Unlike ObjectImpl, whose Create returns a count of 1, this adapter is created with a count of 0.
// It already counts as a live module object before anyone holds it.
TEST_F(ObjectModel, RunnableAdapterStartsAtZeroAndCounts) {
  int runs = 0;
  uvo::RunnableAdapter* r = uvo::RunnableAdapter::Create([&] { ++runs; });
  EXPECT_EQ(live(), 1u);
  EXPECT_EQ(r->AddRef(), 1u);  // the first holder makes it 1

  for (uvo::iid_t iid : {uvo::iid_t{0}, uvo::IRunnable::iid}) {
    void* out = nullptr;
    ASSERT_EQ(r->QueryInterface(iid, &out), uvo::sOk);
    EXPECT_EQ(out, static_cast<void*>(static_cast<uvo::IRunnable*>(r)));
    // The query raised the count to 2, so this release must answer 1 and leave the holder's
    // reference in place.
    EXPECT_EQ(r->Release(), 1u);
  }
  // The slot starts non-null because a miss on this adapter clears it, while the ObjectImpl table
  // leaves the slot untouched.
  void* out = &runs;
  EXPECT_EQ(r->QueryInterface(IAlpha::iid, &out), uvo::eNoInterface);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(r->AddRef(), 2u);
  r->Release();

  EXPECT_EQ(r->Run(), uvo::sOk);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(r->Release(), 0u);
  EXPECT_EQ(live(), 0u);
}

// The exception must not escape Run; the caller sees std::out_of_range as a result code.
TEST_F(ObjectModel, RunnableAdapterTurnsAThrowIntoItsCode) {
  auto r = uvo::ref_ptr<uvo::IRunnable>(uvo::RunnableAdapter::Create([] { throw std::out_of_range("x"); }));
  EXPECT_EQ(r->Run(), uvo::eOutOfRange);
}

// One reference passes from a to b to c, and moving adds none. The count is 2 before the inner
// scope, so the final Release returns 0 only if the holders together released exactly one.
TEST_F(ObjectModel, OptionalPtrMovesAndReleasesOnlyWhatItHolds) {
  auto* obj = uvo::detail::ObjectImpl<Pair>::Create(1);
  obj->AddRef();  // the holder takes over this one
  {
    uvo::optional_ptr<uvo::IObject> a(obj->object());
    uvo::optional_ptr<uvo::IObject> b(std::move(a));
    EXPECT_FALSE(a.has_value());
    EXPECT_EQ(a.get(), nullptr);
    EXPECT_TRUE(b.has_value());
    EXPECT_EQ(b.get(), obj->object());

    uvo::optional_ptr<uvo::IObject> c;
    // Move assignment empties the source, so b has nothing left to release when the scope ends.
    c = std::move(b);
    EXPECT_FALSE(b.has_value());
    // Present but null: nothing to release.
    uvo::optional_ptr<uvo::IObject> null_present(nullptr);
    EXPECT_TRUE(null_present.has_value());
  }
  EXPECT_EQ(obj->Release(), 0u);
  EXPECT_EQ(live(), 0u);
}

// A null source gives a null result without throwing, while a live object that lacks the interface
// causes an exception.
TEST_F(ObjectModel, QueryInterfaceCast) {
  EXPECT_EQ(uvo::query_interface_cast<IBeta>(static_cast<uvo::IObject*>(nullptr)).get(), nullptr);

  auto* obj = uvo::detail::ObjectImpl<Pair>::Create(4);
  {
    uvo::ref_ptr<IBeta> b = uvo::query_interface_cast<IBeta>(obj->object());
    ASSERT_TRUE(b);
    EXPECT_EQ(b->Beta(), 5);
    // Create and the cast result hold one reference each, so this AddRef answers 3.
    EXPECT_EQ(obj->AddRef(), 3u);
    obj->Release();
  }
  try {
    uvo::query_interface_cast<IGamma>(obj->object());
    ADD_FAILURE() << "no exception";
  } catch (const uvo::BadQueryInterfaceException& e) {
    EXPECT_STREQ(e.file(), "rtl/query_interface_cast");
    EXPECT_EQ(e.line(), 33);
    // The whole message is compared, so the file tag, the line number 33, the order of properties
    // and the line breaks are all fixed by this test.
    EXPECT_STREQ(e.what(),
                 "rtl/query_interface_cast(33): Can't query interface. Properties:\n"
                 "uvo.iid=0x11110003\nCall stack:\n");
    // A failed cast carries no result code of its own, so result() answers with a dedicated code
    // instead of eNoInterface.
    EXPECT_EQ(e.result(), uvo::eExceptionHasNoResult);
  }
  // Reaching 0 also shows that the failed cast left no extra reference behind.
  EXPECT_EQ(obj->Release(), 0u);
}

// A host service with one interface.
class BetaService : public uvo::object::Ifaces<IBeta> {
 public:
  int Beta() noexcept override { return 42; }
};

// The fixture holds one reference to the service, and each registry that registers it adds
// another. The reference totals in the tests below are built on that.
class ServiceLookup : public ::testing::Test {
 protected:
  ServiceLookup() : registry_(testhost::make<testhost::ServiceRegistryImpl>()), service_(testhost::make<BetaService>()) {}

  void Register(std::uint32_t key = 0) { registry_->Register(IBeta::iid, key, service_.get()); }
  std::uint32_t refs() const { return service_->refs(); }

  uvo::ref_ptr<testhost::ServiceRegistry> registry_;
  uvo::ref_ptr<testhost::HostObject<BetaService>> service_;
};

struct LookupFailure {
  const char* name;
  bool with_provider;
  uvo::result_t locator_answer;  // 0xFFFFFFFF: not registered at all
  uvo::result_t expected;
};

// A provider, when present, is asked first, and the locator is asked after it misses. A success
// code without an interface turns into eNotFound, while a failure code from the locator is passed
// on as it is.
TEST_F(ServiceLookup, RequiredLookupFailures) {
  constexpr uvo::result_t kUnregistered = 0xFFFFFFFF;
  const LookupFailure rows[] = {
      {"absent", false, kUnregistered, uvo::eNotFound},
      {"success without interface", false, uvo::sOk, uvo::eNotFound},
      {"false without interface", false, uvo::sFalse, uvo::eNotFound},
      {"locator's own failure", false, uvo::eAccessDenied, uvo::eAccessDenied},
      {"provider misses, locator absent", true, kUnregistered, uvo::eNotFound},
      {"provider misses, locator empty success", true, uvo::sOk, uvo::eNotFound},
  };
  for (const LookupFailure& r : rows) {
    SCOPED_TRACE(r.name);
    // A fresh registry for each row starts the call counters at zero and drops its service
    // reference when the row ends.
    auto registry = testhost::make<testhost::ServiceRegistryImpl>();
    // Unregistered rows skip this block, so the locator has no entry to find. In the others the
    // service is registered, yet the locator returns the row's code without an interface and the
    // provider misses.
    if (r.locator_answer != kUnregistered) {
      registry->Register(IBeta::iid, 0, service_.get());
      registry->AnswerWithoutInterface(IBeta::iid, r.locator_answer);
      registry->ProviderMisses(IBeta::iid);
    }
    uvo::ObjectCreationParameters params = registry->Params(r.with_provider);
    try {
      uvo::LookupService<IBeta>(params);
      ADD_FAILURE() << "no exception";
    } catch (const uvo::GetInterfaceException& e) {
      EXPECT_EQ(e.result(), r.expected);
      EXPECT_STREQ(e.file(), "rtl/objclient");
      EXPECT_EQ(e.line(), 103);
      char expected[160];
      // Only the result code changes between rows; the iid is that of IBeta and the key is the
      // default 0.
      std::snprintf(expected, sizeof expected,
                    "rtl/objclient(103): Can't get interface. Properties:\n"
                    "uvo.iid=0x11110002\nuvo.serviceKey=0x00000000\nuvo.result=0x%08x\nCall stack:\n",
                    r.expected);
      EXPECT_STREQ(e.what(), expected);
    }
    // The counters must be read before the optional lookup below, which would raise them again.
    EXPECT_EQ(registry->locator_calls(), 1u);
    EXPECT_EQ(registry->provider_calls(), r.with_provider ? 1u : 0u);

    // The optional lookup answers none for the same cases, without throwing.
    EXPECT_EQ(uvo::TryLookupService<IBeta>(params).get(), nullptr);
  }
  // Back to the fixture's own reference: every row's registry has let go, and no failed lookup
  // kept one.
  EXPECT_EQ(refs(), 1u);
}

TEST_F(ServiceLookup, FoundThroughLocatorOrProvider) {
  // This fills the fixture's registry, which the rows never query; it accounts for one of the two
  // registry references counted below.
  Register();
  // The locator count is per lookup: 0 when the provider answers, 1 when there is no provider or
  // it misses.
  struct Row {
    const char* name;
    bool with_provider;
    bool provider_misses;
    std::size_t locator_calls;
  } rows[] = {
      {"locator only", false, false, 1},
      {"provider", true, false, 0},
      {"provider null falls back to locator", true, true, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto registry = testhost::make<testhost::ServiceRegistryImpl>();
    registry->Register(IBeta::iid, 0, service_.get());
    if (r.provider_misses) registry->ProviderMisses(IBeta::iid);
    uvo::ObjectCreationParameters params = registry->Params(r.with_provider);
    {
      uvo::ref_ptr<IBeta> b = uvo::LookupService<IBeta>(params);
      ASSERT_TRUE(b);
      EXPECT_EQ(b->Beta(), 42);
      // Checked before the second lookup, which takes a further reference.
      EXPECT_EQ(refs(), 4u);  // test, two registries, and the caller's reference
      uvo::ref_ptr<IBeta> t = uvo::TryLookupService<IBeta>(params);
      EXPECT_EQ(t.get(), b.get());
    }
    // Both lookup results are gone, which leaves the test and the two registries.
    EXPECT_EQ(refs(), 3u);
    // The row made two lookups, one required and one optional, hence the factor 2.
    EXPECT_EQ(registry->locator_calls(), 2 * r.locator_calls);
  }
}

TEST_F(ServiceLookup, LocatorDirectlyUnderAKey) {
  constexpr std::uint32_t kKey = 0x5B353A5E;
  Register(kKey);
  uvo::ObjectCreationParameters params = registry_->Params(true);
  // Goes straight to the locator, so the provider is not called even though the parameters include
  // one.
  uvo::ref_ptr<IBeta> b = uvo::LocateService<IBeta>(params.locator, kKey);
  ASSERT_TRUE(b);
  EXPECT_EQ(registry_->provider_calls(), 0u);

  // Under key 0 the same service is absent.
  try {
    // The key defaults to 0, and a service registered under another key must not match it.
    uvo::LocateService<IBeta>(params.locator);
    ADD_FAILURE() << "no exception";
  } catch (const uvo::GetInterfaceException& e) {
    EXPECT_EQ(e.result(), uvo::eNotFound);
  }
  try {
    uvo::LookupService<IAlpha>(params, kKey);
    ADD_FAILURE() << "no exception";
  } catch (const uvo::GetInterfaceException& e) {
    // The key is printed in lower-case hex. Only this part of the message is searched for, so the
    // file tag and line number may differ here.
    EXPECT_NE(std::string(e.what()).find("uvo.iid=0x11110001\nuvo.serviceKey=0x5b353a5e\n"), std::string::npos)
        << e.what();
  }
}

}  // namespace
