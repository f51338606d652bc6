// URL cores and the URL objects filters get: the forms the services make, the fallbacks when
// they fail (with their trace records), the lazily made user-friendly form under concurrency,
// and the object's interfaces, counting and error results.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <typeinfo>
#include <vector>

#include "component/traffic_processing/protocollers/common/internal_url.h"
#include "component/traffic_processing/protocollers/common/url.h"
#include "component/uvo/rtl/object.h"
#include "tests/framework/utf8_locale.h"
#include "testhost/allocator.h"
#include "testhost/tracer.h"
#include "testhost/url_formatter_service.h"
#include "testhost/url_technical2_service.h"

namespace {

using traffic_processing::protocollers::IInternalUrl;
using traffic_processing::protocollers::InternalUrl;
using traffic_processing::protocollers::IUrl;
using traffic_processing::protocollers::IUrl2;
using traffic_processing::protocollers::Url;
using Op = testhost::UrlFormatterServiceImpl::Operation;
using uvo::types::string_t;
using uvo::types::u16string_t;

constexpr std::string_view kNative = "http://srv/a?b=1";
constexpr uvo::result_t kServiceFailure = 0x80004005;

// Each byte widened on its own.
std::u16string ascii16(std::string_view s) {
  std::u16string out;
  // The cast keeps bytes from 0x80 up from being sign-extended where char is signed: 0xFF becomes
  // 0x00FF, not 0xFFFF.
  for (char c : s) out.push_back(static_cast<unsigned char>(c));
  return out;
}
// Copies by size, so a NUL inside the text survives and the result does not depend on the source's
// lifetime.
std::u16string view16(const u16string_t& s) { return std::u16string(s.data(), s.size()); }

// Holds one reference to the tracer and to each service, which is why the reference counts in the
// tests below start from 1.
class UrlCoreTest : public ::testing::Test {
 protected:
  // Also called by hand in the cascade test, after the services are replaced, to give the new ones
  // the same answers.
  void SetUp() override {
    // Distinct forms, so that each result shows which service call made it.
    formatter_->SetTechnical([](std::string_view in) { return "tech:" + std::string(in); });
    formatter_->SetUserFriendly([](std::string_view in) { return u"friendly:" + ascii16(in); });
    technical2_->SetAnswer([](std::string_view in) { return "t2:" + std::string(in); });
  }

  // Takes the caller's string as it is, allocator included, which the allocation tests rely on.
  // The overload below builds a string with the default allocator.
  std::shared_ptr<InternalUrl> MakeCore(const string_t& text) {
    return InternalUrl::Create(uvo::ref_ptr<uvo::ITracer>(tracer_.get()), text, formatter_.get(), technical2_.get());
  }
  std::shared_ptr<InternalUrl> MakeCore(std::string_view text = kNative) { return MakeCore(string_t(text)); }

  // Returns the records since the last Clear, oldest first, and leaves them in place, so later
  // calls see the earlier ones again. It also checks the level of each one, so that the tests need
  // to compare only texts.
  std::vector<std::string> Records() const {
    std::vector<std::string> texts;
    for (const auto& r : tracer_->records()) {
      EXPECT_EQ(r.level, uvo::kTraceError) << r.text;
      texts.push_back(r.text);
    }
    return texts;
  }

  uvo::ref_ptr<testhost::Tracer> tracer_ = testhost::make<testhost::TracerImpl>();
  uvo::ref_ptr<testhost::UrlFormatterService> formatter_ = testhost::make<testhost::UrlFormatterServiceImpl>();
  uvo::ref_ptr<testhost::UrlTechnical2Service> technical2_ = testhost::make<testhost::UrlTechnical2ServiceImpl>();
};

TEST_F(UrlCoreTest, MakesTechnicalFormsAtCreationAndUserFriendlyOnFirstUse) {
  auto core = MakeCore();
  EXPECT_EQ(core->GetNative().view(), kNative);
  EXPECT_EQ(core->GetTechnical().view(), "tech:http://srv/a?b=1");
  // The second form is made from the technical one, not from the native text.
  EXPECT_EQ(core->GetTechnical2().view(), "t2:tech:http://srv/a?b=1");
  ASSERT_EQ(technical2_->calls().size(), 1u);
  EXPECT_EQ(technical2_->calls()[0].input, "tech:http://srv/a?b=1");
  EXPECT_EQ(technical2_->calls()[0].form, 2u);

  auto calls = formatter_->calls();
  // One call so far: creating the core asked for the technical form but not for the user-friendly
  // one.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].operation, Op::kTechnical);
  EXPECT_EQ(calls[0].input, kNative);
  EXPECT_EQ(std::vector<std::uint32_t>({calls[0].arg1, calls[0].mask, calls[0].arg3}),
            std::vector<std::uint32_t>({0, 0, 1}));

  const u16string_t& friendly = core->GetUserFriendly();
  EXPECT_EQ(view16(friendly), u"friendly:http://srv/a?b=1");
  // The same address means that the text is stored in the core and handed out by reference, not
  // made anew for each call.
  EXPECT_EQ(&core->GetUserFriendly(), &friendly);
  calls = formatter_->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].operation, Op::kUserFriendly);
  // Unlike the second technical form, the user-friendly one starts from the native text.
  EXPECT_EQ(calls[1].input, kNative);
  EXPECT_EQ(std::vector<std::uint32_t>({calls[1].arg1, calls[1].mask, calls[1].arg3}),
            std::vector<std::uint32_t>({0, 0, 1}));
  EXPECT_TRUE(tracer_->records().empty());
}

TEST_F(UrlCoreTest, PassThroughServicesKeepTheTextAndItsAllocator) {
  // With no answer set, each service gives its input back, so any change to the text would come
  // from the core itself.
  formatter_->SetTechnical(nullptr);
  formatter_->SetUserFriendly(nullptr);
  technical2_->SetAnswer(nullptr);
  auto allocator = testhost::make<testhost::CountingAllocatorImpl>();
  // A NUL inside the text is text like any other byte.
  const std::string text("http://srv/a\0b/with/a/long/path", 31);
  // Passing the size carries all 31 bytes, the NUL at index 12 included. The allocator is the
  // counting one, so that its identity can be followed into the core.
  string_t source(text.data(), text.size(), uvo::abi_v1_allocator(allocator.get()));
  auto core = MakeCore(source);
  // The core's copy uses the caller's allocator, not a default one. The tests that make an
  // allocation fail depend on this to hit the core's copies.
  EXPECT_EQ(core->GetNative().get_allocator().get(), allocator.get());
  EXPECT_EQ(core->GetNative().view(), text);
  EXPECT_EQ(core->GetTechnical().view(), text);
  EXPECT_EQ(core->GetTechnical2().view(), text);
  // The text is plain ASCII, so widening each byte gives the same result as decoding it.
  EXPECT_EQ(view16(core->GetUserFriendly()), ascii16(text));
  // The stand-in formatter's user-friendly form is the UTF-8 text decoded.
  EXPECT_EQ(view16(MakeCore(std::string_view("http://caf\xC3\xA9/\xF0\x9F\x98\x80\xFF"))->GetUserFriendly()),
            u"http://caf\u00E9/\U0001F600\uFFFD");
}

// The services' failures never reach the caller: each is one record at level 300 and a
// simpler form takes the place of the missing one.
struct CascadeCase {
  const char* name;
  // The first call comes at creation, the second only when the user-friendly form fails. So 1 lets
  // the fallback succeed after creation has failed, and 2 makes both fail.
  std::size_t technical_failures;  // how many technical calls fail, from the first
  bool technical2_fails;
  bool user_friendly_fails;
  const char* technical;
  const char* technical2;
  const char16_t* user_friendly;
  std::vector<std::string> creation_records;
  std::vector<std::string> first_use_records;
  std::size_t technical_calls;  // after the first use
};

// In the case with one technical failure, creation falls back to the native text. The failed
// user-friendly call then asks for the technical form again, which now succeeds, so the friendly
// text starts with "tech:" although the technical form read before it does not.
const CascadeCase kCascade[] = {
    {"technical fails", 2, false, false, "http://srv/a?b=1", "t2:http://srv/a?b=1", u"friendly:http://srv/a?b=1",
     {"Cannot get technical url http://srv/a?b=1"},
     {},
     1},
    {"technical2 fails", 0, true, false, "tech:http://srv/a?b=1", "tech:http://srv/a?b=1",
     u"friendly:http://srv/a?b=1",
     {"Cannot get technical2 url tech:http://srv/a?b=1"},
     {},
     1},
    // The fallback is the technical form made again at that moment, not the stored one.
    {"user friendly fails", 0, false, true, "tech:http://srv/a?b=1", "t2:tech:http://srv/a?b=1",
     u"tech:http://srv/a?b=1",
     {},
     {"Cannot get user friendly url http://srv/a?b=1"},
     2},
    {"technical failed once, user friendly fails", 1, false, true, "http://srv/a?b=1", "t2:http://srv/a?b=1",
     u"tech:http://srv/a?b=1",
     {"Cannot get technical url http://srv/a?b=1"},
     {"Cannot get user friendly url http://srv/a?b=1"},
     2},
    {"user friendly and technical fail", 2, false, true, "http://srv/a?b=1", "t2:http://srv/a?b=1",
     u"http://srv/a?b=1",
     {"Cannot get technical url http://srv/a?b=1"},
     {"Cannot get user friendly url http://srv/a?b=1", "Cannot get technical url http://srv/a?b=1"},
     2},
    {"everything fails", 2, true, true, "http://srv/a?b=1", "http://srv/a?b=1", u"http://srv/a?b=1",
     {"Cannot get technical url http://srv/a?b=1", "Cannot get technical2 url http://srv/a?b=1"},
     {"Cannot get user friendly url http://srv/a?b=1", "Cannot get technical url http://srv/a?b=1"},
     2},
};

TEST_F(UrlCoreTest, ServiceFailuresFallBackToSimplerForms) {
  for (const CascadeCase& c : kCascade) {
    SCOPED_TRACE(c.name);
    // All cases run in one fixture, so the trace is emptied and the services are replaced.
    // Otherwise the call counts and armed failures of one case would carry over into the next.
    tracer_->Clear();
    formatter_ = testhost::make<testhost::UrlFormatterServiceImpl>();
    technical2_ = testhost::make<testhost::UrlTechnical2ServiceImpl>();
    SetUp();
    if (c.technical_failures) formatter_->Fail(Op::kTechnical, kServiceFailure, c.technical_failures);
    if (c.technical2_fails) technical2_->Fail(kServiceFailure);
    if (c.user_friendly_fails) formatter_->Fail(Op::kUserFriendly, kServiceFailure);

    auto core = MakeCore();
    EXPECT_EQ(core->GetTechnical().view(), c.technical);
    EXPECT_EQ(core->GetTechnical2().view(), c.technical2);
    // Compared before the user-friendly form is first read, so that records made at creation are
    // told apart from those of the first use.
    EXPECT_EQ(Records(), c.creation_records);

    auto url = Url::Create(uvo::ref_ptr<uvo::ITracer>(tracer_.get()), core);
    u16string_t friendly;
    ASSERT_EQ(url->GetUserFriendly(&friendly), uvo::sOk);
    EXPECT_EQ(view16(friendly), c.user_friendly);
    // The trace is not cleared in between, so the full list is the creation records followed by
    // those of the first use.
    std::vector<std::string> expected = c.creation_records;
    expected.insert(expected.end(), c.first_use_records.begin(), c.first_use_records.end());
    EXPECT_EQ(Records(), expected);
    EXPECT_EQ(formatter_->calls(Op::kTechnical), c.technical_calls);

    // Made once: a second call asks no service and traces nothing.
    u16string_t again;
    ASSERT_EQ(url->GetUserFriendly(&again), uvo::sOk);
    EXPECT_EQ(view16(again), c.user_friendly);
    EXPECT_EQ(Records().size(), expected.size());
    // The extra one is the single user-friendly call, failed or not: with two technical calls the
    // total is 3. A fallback that could be decoded is kept like a proper answer, so the service is
    // not asked again.
    EXPECT_EQ(formatter_->calls().size(), c.technical_calls + 1);
  }
}

TEST_F(UrlCoreTest, FallbackIsDecodedInTheCurrentLocale) {
  // The fallback is a byte string that has to be decoded to UTF-16, and the decoding follows the
  // locale in force. The bytes C3 A9 become one unit and the four bytes of the emoji become a
  // surrogate pair.
  Utf8Locale locale;
  formatter_->SetTechnical(nullptr);
  formatter_->Fail(Op::kUserFriendly, kServiceFailure);
  auto core = MakeCore(std::string_view("http://srv/caf\xC3\xA9/\xF0\x9F\x98\x80"));
  EXPECT_EQ(view16(core->GetUserFriendly()), u"http://srv/caf\u00E9/\U0001F600");
}

TEST_F(UrlCoreTest, UndecodableFallbackFailsAndIsTriedAgain) {
  Utf8Locale locale;
  // With both forms failing, the fallback is the native text itself, and its byte 0xFF can't occur
  // in UTF-8.
  formatter_->Fail(Op::kTechnical, kServiceFailure);
  formatter_->Fail(Op::kUserFriendly, kServiceFailure);
  auto core = MakeCore(std::string_view("http://srv/\xFF"));
  auto url = Url::Create(uvo::ref_ptr<uvo::ITracer>(tracer_.get()), core);
  // Drops the record of the technical failure at creation, so that the three records checked below
  // come from the GetUserFriendly call alone.
  tracer_->Clear();

  // A known value, to show that a failed call leaves the caller's string alone.
  u16string_t friendly(u"untouched", 9);
  EXPECT_EQ(url->GetUserFriendly(&friendly), uvo::eBadCast);
  EXPECT_EQ(view16(friendly), u"untouched");
  auto records = Records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0], "Cannot get user friendly url http://srv/\xFF");
  EXPECT_EQ(records[1], "Cannot get technical url http://srv/\xFF");
  // Searching backwards from position 0 is a prefix test: only the operation's name is fixed here,
  // not the rest of the record.
  EXPECT_EQ(records[2].rfind("GetUserFriendly ", 0), 0u) << records[2];

  // Nothing was kept, so the next call asks the service again.
  formatter_->Succeed(Op::kUserFriendly);
  ASSERT_EQ(url->GetUserFriendly(&friendly), uvo::sOk);
  // The scripted answer widens each byte instead of decoding it, so 0xFF shows up as U+00FF and
  // the locale plays no part.
  EXPECT_EQ(view16(friendly), u"friendly:http://srv/\u00FF");
  EXPECT_EQ(formatter_->calls(Op::kUserFriendly), 2u);
}

// Lets two callers into the service at once, so that both make the text; gives up waiting
// after a while, so that an implementation that serialises the callers fails instead of hanging.
class Rendezvous {
 public:
  explicit Rendezvous(int parties) : left_(parties) {}
  // Returns true once all parties have arrived, or false if they have not within ten seconds. The
  // wait releases the mutex, which is what lets the next party in to count itself.
  bool Arrive() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Going below zero is allowed, so a party beyond the expected number passes straight through
    // instead of waiting.
    if (--left_ <= 0) {
      cv_.notify_all();
      return true;
    }
    // The predicate guards against spurious wake-ups, and its last value is the result, so an
    // arrival right at the time limit still counts.
    return cv_.wait_for(lock, std::chrono::seconds(10), [this] { return left_ <= 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  // Parties still to come; read and changed only with the mutex held.
  int left_;
};

TEST_F(UrlCoreTest, ConcurrentFirstCallsSeeOneText) {
  // The callback below holds these three by reference and runs on two threads, hence the atomics.
  // The threads are joined before the locals go away.
  Rendezvous both(2);
  std::atomic<int> made{0};
  std::atomic<bool> met{true};
  // Each call makes a different text: only one of them may ever be visible.
  formatter_->SetUserFriendly([&](std::string_view in) {
    // The atomic increment gives each caller its own number, so the two texts end in "#1" and "#2"
    // and can be told apart.
    const int n = ++made;
    if (!both.Arrive()) met = false;
    return ascii16(in) + (n == 1 ? u"#1" : u"#2");
  });
  auto core = MakeCore();
  auto url = Url::Create(uvo::ref_ptr<uvo::ITracer>(tracer_.get()), core);

  u16string_t seen[2];
  uvo::result_t results[2] = {1, 1};
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    // The index is captured by value because the loop variable moves on while the thread runs.
    // Each thread writes only its own elements, so the arrays need no lock.
    threads.emplace_back([&, i] { results[i] = url->GetUserFriendly(&seen[i]); });
  }
  // The results may be read only after both joins, which order the threads' writes before the
  // checks below.
  for (auto& t : threads) t.join();

  EXPECT_TRUE(met) << "the two first calls did not run side by side";
  EXPECT_EQ(made.load(), 2);
  ASSERT_EQ(results[0], uvo::sOk);
  ASSERT_EQ(results[1], uvo::sOk);
  // Either text may win, so the test compares the two callers with each other and then with the
  // core, and not with a fixed string.
  EXPECT_EQ(view16(seen[0]), view16(seen[1]));
  EXPECT_EQ(view16(core->GetUserFriendly()), view16(seen[0]));
  // Still two: the read from the core just above used the stored text.
  EXPECT_EQ(formatter_->calls(Op::kUserFriendly), 2u);
}

TEST_F(UrlCoreTest, AllocationFailureInCreatePropagatesAndReleasesEverything) {
  auto allocator = testhost::make<testhost::CountingAllocatorImpl>();
  string_t source(std::string_view("http://srv/a/path/longer/than/inline"), uvo::abi_v1_allocator(allocator.get()));
  // Counted from the allocations already made for the source string, so the next one, made while
  // the core is being built, is the one that fails. The text is long enough not to fit inline and
  // must be allocated.
  allocator->FailAt(allocator->allocations() + 1);
  EXPECT_THROW(MakeCore(source), std::bad_alloc);
  // Back to the fixture's own reference: a creation that throws halfway must give up whatever it
  // had taken.
  EXPECT_EQ(tracer_->refs(), 1u);
  EXPECT_EQ(formatter_->refs(), 1u);
  EXPECT_EQ(technical2_->refs(), 1u);
}

TEST_F(UrlCoreTest, CoreAndObjectHoldTheirReferencesForTheirLifetime) {
  // The count covers the whole module, so the test compares against its value at the start instead
  // of assuming zero.
  const std::uint32_t live = uvo::detail::module_object_count();
  {
    auto core = MakeCore();
    // One reference from the fixture and one from the core.
    EXPECT_EQ(tracer_->refs(), 2u);
    EXPECT_EQ(formatter_->refs(), 2u);
    EXPECT_EQ(technical2_->refs(), 2u);
    // The core is no module object; the URL object is.
    EXPECT_EQ(uvo::detail::module_object_count(), live);
    auto url = Url::Create(uvo::ref_ptr<uvo::ITracer>(tracer_.get()), core);
    EXPECT_EQ(uvo::detail::module_object_count(), live + 1);
    // The URL object holds a tracer reference of its own, next to those of the fixture and the
    // core. The services are held through the core.
    EXPECT_EQ(tracer_->refs(), 3u);
    std::weak_ptr<InternalUrl> weak = core;
    core.reset();
    // The object keeps the core alive.
    string_t native;
    ASSERT_EQ(url->GetNative(&native), uvo::sOk);
    EXPECT_EQ(native.view(), kNative);
    // With the local pointer reset, the URL object is the core's only owner, so releasing the
    // object must destroy the core as well.
    ASSERT_EQ(weak.use_count(), 1);
    url.reset();
    EXPECT_TRUE(weak.expired());
  }
  EXPECT_EQ(uvo::detail::module_object_count(), live);
  EXPECT_EQ(tracer_->refs(), 1u);
  EXPECT_EQ(formatter_->refs(), 1u);
  EXPECT_EQ(technical2_->refs(), 1u);
}

TEST_F(UrlCoreTest, ObjectAnswersItsInterfacesWithOnePointer) {
  auto url = Url::Create(uvo::ref_ptr<uvo::ITracer>(tracer_.get()), MakeCore());
  IUrl* as_url = url.get();
  void* out = nullptr;
  // All three identifiers must give the same address, because the cast back from void* below is
  // valid only if the pointer needs no adjustment.
  for (uvo::iid_t iid : {uvo::iid_t{0}, IUrl::iid, IUrl2::iid}) {
    SCOPED_TRACE(iid);
    // Cleared each round, so that a pointer left from the previous one can't pass the check.
    out = nullptr;
    ASSERT_EQ(as_url->QueryInterface(iid, &out), uvo::sOk);
    EXPECT_EQ(out, static_cast<void*>(url.get()));
    // A successful query adds a reference that the caller must release. One left over would make
    // the AddRef check below return more than 2.
    static_cast<uvo::IObject*>(out)->Release();
  }
  EXPECT_EQ(as_url->QueryInterface(0x12345678, &out), uvo::eNoInterface);
  EXPECT_EQ(url->AddRef(), 2u);
  EXPECT_EQ(url->Release(), 1u);
}

TEST_F(UrlCoreTest, ObjectReadsEachFormOfItsCore) {
  auto core = MakeCore();
  auto url = Url::Create(uvo::ref_ptr<uvo::ITracer>(tracer_.get()), core);
  string_t native, technical, technical2;
  u16string_t friendly;
  ASSERT_EQ(url->GetNative(&native), uvo::sOk);
  ASSERT_EQ(url->GetTechnical(&technical), uvo::sOk);
  ASSERT_EQ(url->GetTechnical2(&technical2), uvo::sOk);
  ASSERT_EQ(url->GetUserFriendly(&friendly), uvo::sOk);
  EXPECT_EQ(native.view(), kNative);
  EXPECT_EQ(technical.view(), "tech:http://srv/a?b=1");
  EXPECT_EQ(technical2.view(), "t2:tech:http://srv/a?b=1");
  EXPECT_EQ(view16(friendly), u"friendly:http://srv/a?b=1");

  // Handed the core's own string, the object leaves it as it is.
  auto* own = const_cast<string_t*>(&core->GetNative());
  // The buffer's address is noted before the core's string is passed as its own destination. A
  // copy that freed or replaced the buffer first would show up as a different address or as lost
  // text.
  const char* data = own->data();
  ASSERT_EQ(url->GetNative(own), uvo::sOk);
  EXPECT_EQ(own->data(), data);
  EXPECT_EQ(own->view(), kNative);
}

TEST_F(UrlCoreTest, AllocationFailureInAnOperationBecomesItsResult) {
  auto allocator = testhost::make<testhost::CountingAllocatorImpl>();
  // The copy handed out shares the core's allocator, which fails next time.
  string_t source(std::string_view("http://srv/a/path/longer/than/inline"), uvo::abi_v1_allocator(allocator.get()));
  auto url = Url::Create(uvo::ref_ptr<uvo::ITracer>(tracer_.get()), MakeCore(source));
  // Armed only after the core has made its own copies, so that the failure hits the copy made for
  // the caller.
  allocator->FailAt(allocator->allocations() + 1);
  string_t out;
  // The exception is turned into a result code and does not leave the operation; the output string
  // stays empty.
  EXPECT_EQ(url->GetNative(&out), uvo::eOutOfMemory);
  EXPECT_TRUE(out.empty());
  auto records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].rfind("GetNative ", 0), 0u) << records[0];
}

// A core of another kind, whose every text throws: each operation names itself in the trace.
class ThrowingCore : public IInternalUrl {
 public:
  const string_t& GetNative() const override { throw std::bad_alloc(); }
  const string_t& GetTechnical() const override { throw std::bad_alloc(); }
  // Throws another type than its neighbours, so that the test also sees each exception mapped to
  // its own result code.
  const u16string_t& GetUserFriendly() const override { throw std::bad_cast(); }
  const string_t& GetTechnical2() const override { throw std::bad_alloc(); }
};

TEST_F(UrlCoreTest, EachOperationTracesItsOwnName) {
  auto url = Url::Create(uvo::ref_ptr<uvo::ITracer>(tracer_.get()), std::make_shared<ThrowingCore>());
  string_t s;
  u16string_t w;
  EXPECT_EQ(url->GetNative(&s), uvo::eOutOfMemory);
  EXPECT_EQ(url->GetTechnical(&s), uvo::eOutOfMemory);
  EXPECT_EQ(url->GetUserFriendly(&w), uvo::eBadCast);
  EXPECT_EQ(url->GetTechnical2(&s), uvo::eOutOfMemory);
  auto records = Records();
  // Stops the test on a wrong count, since the loop below indexes four records.
  ASSERT_EQ(records.size(), 4u);
  // The trailing space matters: without it "GetTechnical" would also match a record that starts
  // with "GetTechnical2".
  const char* names[] = {"GetNative ", "GetTechnical ", "GetUserFriendly ", "GetTechnical2 "};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(records[i].rfind(names[i], 0), 0u) << records[i];
}

}  // namespace
