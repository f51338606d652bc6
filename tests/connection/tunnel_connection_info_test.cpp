/*
 * Checks the module's two connection objects, one layered on an outer connection and one built
 * from plain attributes, against host objects that record traces, calls and reference counts. Many
 * tests loop over both through `Make`, so shared rules on names, reasons, contexts and depth are
 * written once. Expectations are read back through trace records, property bags and `refs()`. The
 * fixture compares the module's object count before and after each test, so a reference left
 * behind in one test fails that test. Tests clear the tracer after creation where creation's own
 * records would disturb the comparison.
 */
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "component/traffic_processing/traffic_monitor/connection_info.h"
#include "component/traffic_processing/traffic_monitor/connection_info_wrapper.h"
#include "component/traffic_processing/traffic_monitor/tunnel_connection_info.h"
#include "component/traffic_processing/wrappers/uvo/property_bag.h"
#include "component/uvo/rtl/error_handling/exception.h"
#include "component/uvo/types/variant.h"
#include "testhost/allocator.h"
#include "testhost/connection_controller.h"
#include "testhost/connection_info.h"
#include "testhost/tracer.h"
#include "tests/connection/slot_call.h"

namespace {

namespace tm = traffic_processing::traffic_monitor;
using testhost::ConnectionOp;
using traffic_processing::helpers::IpEndpoint;

constexpr std::uint32_t kDomainProperty = 0x79930677;
constexpr std::uint32_t kRequestHostProperty = 0x25DA730C;

// Keeps the records of one level in the order they were traced, so callers can compare whole
// sequences and not just look for a single text.
std::vector<std::string> Texts(testhost::Tracer* tracer, std::uint32_t level) {
  std::vector<std::string> texts;
  for (const auto& r : tracer->records()) {
    if (r.level == level) texts.push_back(r.text);
  }
  return texts;
}

// Folds any result other than sOk into nullopt, so a test can compare "absent" and "has this text"
// in one expectation. A property of another kind than string fails the test here.
std::optional<std::string> Property(uvo::IPropertyBag* bag, std::uint32_t id) {
  uvo::types::variant_t v;
  if (bag->GetProperty(id, v) != uvo::sOk) return std::nullopt;
  EXPECT_EQ(v.kind(), uvo::types::variant_kind::string);
  return std::string(v.string().view());
}

// The host's browser detector: answers a scripted result and counts the calls.
class DetectorImpl : public uvo::object::Ifaces<traffic_processing::helpers::BrowserDetectorService> {
 public:
  uvo::result_t Detect(uvo::IObject* process, traffic_processing::helpers::BrowserCategory* category) noexcept override {
    ++calls;
    last_process = process;
    // The category is written on plain success only. With any other result the caller's value
    // stays as it was, so a connection that reports a browser then cannot have got it from here.
    if (result == uvo::sOk) *category = {0x1122334455667788ull, 9};
    return result;
  }
  uvo::result_t result = uvo::sOk;
  int calls = 0;
  uvo::IObject* last_process = nullptr;
};
using Detector = testhost::HostObject<DetectorImpl>;

// Selects which object `Make` builds, so one test body can hold both implementations to the same
// behaviour.
enum class Impl { kTunnel, kStandalone };

const char* ImplName(Impl impl) { return impl == Impl::kTunnel ? "tunnel" : "standalone"; }

// Builds the module's connection objects over host objects and keeps the host side at hand.
class ModuleConnectionTest : public ::testing::Test {
 protected:
  // The fixture's host objects already exist when the baseline is taken. Objects local to a test
  // body are gone before TearDown runs, so the two counts are equal unless a module object is
  // still referenced.
  void SetUp() override { start_objects_ = uvo::detail::module_object_count(); }
  void TearDown() override { EXPECT_EQ(uvo::detail::module_object_count(), start_objects_); }

  // The raw host pointers are wrapped in fresh references that are handed over to `Create`, while
  // the fixture keeps its own. The tunnel therefore adds one reference to the tracer and one to
  // the outer connection.
  uvo::ref_ptr<tm::IConnectionInfoEx> Tunnel(std::string_view suffix = "Stream(1): ") {
    return tm::TunnelConnectionInfo::Create(uvo::ref_ptr<uvo::ITracer>(tracer_.get()),
                                            uvo::ref_ptr<tm::IConnectionInfoEx>(outer_.get()), suffix);
  }

  // Uses whatever bag `standalone_bag_` holds at the moment of the call. Replacing the fixture's
  // bag afterwards does not affect an object that was already made.
  uvo::ref_ptr<tm::IConnectionInfoEx> Standalone(tm::ConnectionInfo::Attributes a = {}) {
    return tm::ConnectionInfo::Create(uvo::ref_ptr<uvo::ITracer>(tracer_.get()),
                                      uvo::ref_ptr<traffic_processing::helpers::BrowserDetectorService>(detector_.get()),
                                      uvo::ref_ptr<uvo::IPropertyBag>(standalone_bag_.get()), a);
  }

  uvo::ref_ptr<tm::IConnectionInfoEx> Make(Impl impl) { return impl == Impl::kTunnel ? Tunnel() : Standalone(); }

  std::uint32_t start_objects_ = 0;
  uvo::ref_ptr<testhost::Tracer> tracer_ = testhost::make<testhost::TracerImpl>();
  uvo::ref_ptr<testhost::ConnectionInfo> outer_ = testhost::make<testhost::ConnectionInfoImpl>();
  uvo::ref_ptr<Detector> detector_ = testhost::make<DetectorImpl>();
  uvo::ref_ptr<testhost::HostPropertyBag> standalone_bag_ = testhost::make<testhost::HostPropertyBagImpl>();
};

struct NameStep {
  const char* name;
  std::int32_t kind;
};

// One sequence of SetRemoteName calls with everything visible afterwards: the stored name as seen
// through each kind, the record kept per kind, the traces and the two published properties. Both
// implementations must give the same outcome.
struct NameCase {
  const char* title;
  std::vector<NameStep> steps;
  const char* stored;   // GetRemoteName for kind 0
  const char* current;  // for kind 1
  const char* kind2;    // for kind 2
  // Indexed by kind. An empty string means that no name of that kind was recorded.
  const char* of_kind[3];
  std::vector<std::string> traces;  // level 700
  std::optional<std::string> domain_property;
  std::optional<std::string> request_host_property;
};

const NameCase kNameCases[] = {
    {"one valid host name", {{"a.example", 0}}, "a.example", "a.example", "", {"a.example", "", ""},
     {"REMOTE NAME set to a.example"}, std::nullopt, std::nullopt},
    {"an IP literal after a valid name of the same kind only records the literal",
     {{"a.example", 2}, {"10.0.0.1", 2}}, "a.example", "a.example", "a.example", {"", "", "10.0.0.1"},
     {"REMOTE NAME set to a.example"}, std::nullopt, "10.0.0.1"},
    {"a lower kind after kind 2 is only recorded", {{"req.example", 2}, {"host.example", 0}}, "req.example",
     "req.example", "req.example", {"host.example", "", "req.example"}, {"REMOTE NAME set to req.example"},
     std::nullopt, "req.example"},
    {"kind 1 after kind 2 publishes without taking over", {{"req.example", 2}, {"dom.example", 1}}, "req.example",
     "req.example", "req.example", {"", "dom.example", "req.example"}, {"REMOTE NAME set to req.example"},
     "dom.example", "req.example"},
    {"an IP literal is stored while no valid name came", {{"10.0.0.1", 0}, {"b.example", 0}, {"c.example", 0}},
     "c.example", "c.example", "", {"c.example", "", ""},
     {"REMOTE NAME set to 10.0.0.1", "REMOTE NAME set to b.example", "REMOTE NAME set to c.example"}, std::nullopt,
     std::nullopt},
    {"invalid names replace each other until a valid one", {{"not valid!", 0}, {"[::1]:443", 0}}, "[::1]:443", "", "",
     {"[::1]:443", "", ""}, {"REMOTE NAME set to not valid!", "REMOTE NAME set to [::1]:443"}, std::nullopt,
     std::nullopt},
    {"the same name again is not traced again", {{"a.example", 1}, {"a.example", 1}}, "a.example", "a.example",
     "a.example", {"", "a.example", ""}, {"REMOTE NAME set to a.example"}, "a.example", std::nullopt},
    {"kind 2 is empty until kind 1 or 2 was set", {{"x.example", 0}}, "x.example", "x.example", "",
     {"x.example", "", ""}, {"REMOTE NAME set to x.example"}, std::nullopt, std::nullopt},
    {"kind 2 follows the stored name once kind 1 was set", {{"x.example", 0}, {"y.example", 1}}, "y.example",
     "y.example", "y.example", {"x.example", "y.example", ""},
     {"REMOTE NAME set to x.example", "REMOTE NAME set to y.example"}, "y.example", std::nullopt},
    {"an empty name changes nothing visible", {{"", 0}}, "", "", "", {"", "", ""}, {}, std::nullopt, std::nullopt},
    {"a kind outside 0 to 2 is kept nowhere", {{"k.example", 5}}, "k.example", "k.example", "k.example",
     {"", "", ""}, {"REMOTE NAME set to k.example"}, std::nullopt, std::nullopt},
    {"a negative kind is kept nowhere", {{"k.example", -1}}, "", "", "", {"", "", ""}, {}, std::nullopt,
     std::nullopt},
    {"a long name", {{"a-rather-long-host-name.sub.example.org", 2}}, "a-rather-long-host-name.sub.example.org",
     "a-rather-long-host-name.sub.example.org", "a-rather-long-host-name.sub.example.org",
     {"", "", "a-rather-long-host-name.sub.example.org"}, {"REMOTE NAME set to a-rather-long-host-name.sub.example.org"},
     std::nullopt, "a-rather-long-host-name.sub.example.org"},
};

TEST_F(ModuleConnectionTest, SetRemoteNameSequences) {
  for (Impl impl : {Impl::kTunnel, Impl::kStandalone}) {
    for (const NameCase& c : kNameCases) {
      SCOPED_TRACE(std::string(ImplName(impl)) + ": " + c.title);
      // Must come before `Make`. The standalone object publishes into this bag, so a bag shared
      // between cases would still hold the properties of an earlier case where nullopt is
      // expected.
      standalone_bag_ = testhost::make<testhost::HostPropertyBagImpl>();
      auto info = Make(impl);
      tracer_->Clear();
      for (const NameStep& step : c.steps) info->SetRemoteName(step.name, step.kind);
      // GetRemoteName takes the kind by pointer, hence the named constants. Kind 9 stands for an
      // unknown kind and has to answer like kind 0.
      const std::int32_t k0 = 0, k1 = 1, k2 = 2, k9 = 9;
      EXPECT_EQ(info->GetRemoteName(&k0)->view(), c.stored);
      EXPECT_EQ(info->GetRemoteName(&k9)->view(), c.stored);
      EXPECT_EQ(info->GetRemoteName(&k1)->view(), c.current);
      EXPECT_EQ(info->GetRemoteName(&k2)->view(), c.kind2);
      for (std::int32_t k = 0; k < 3; ++k) EXPECT_EQ(info->GetRemoteNameOfKind(k)->view(), c.of_kind[k]) << k;
      // A negative kind reads the record of kind 0, not the stored name. The case with req.example
      // and then host.example tells them apart: the stored name is req.example, but this returns
      // host.example.
      EXPECT_EQ(info->GetRemoteNameOfKind(-3)->view(), c.of_kind[0]);
      EXPECT_EQ(Texts(tracer_.get(), uvo::kTraceInfo), c.traces);
      // Odd input such as an invalid name or a kind out of range is not an error for
      // SetRemoteName, so nothing may appear at the error level.
      EXPECT_TRUE(Texts(tracer_.get(), uvo::kTraceError).empty());
      auto bag = tm::ConnectionInfoWrapper::GetPropertyBag(info.get());
      // Kinds 1 and 2 are the ones that publish: kind 1 the domain, kind 2 the request host. A
      // name of kind 0 leaves both properties absent.
      EXPECT_EQ(Property(bag.get(), kDomainProperty), c.domain_property);
      EXPECT_EQ(Property(bag.get(), kRequestHostProperty), c.request_host_property);
    }
  }
  // The tunnel publishes into its own bag only.
  EXPECT_EQ(Property(outer_->bag(), kDomainProperty), std::nullopt);
  // The outer connection is shared by all the tunnel cases above, so a single stray write in any
  // of them would show up here.
  EXPECT_EQ(Property(outer_->bag(), kRequestHostProperty), std::nullopt);
}

// Passes the object views into its own strings. SetRemoteName has to copy the argument before it
// replaces the text, or the view would point at released memory halfway through the call.
TEST_F(ModuleConnectionTest, SetRemoteNameAcceptsItsOwnNames) {
  auto info = Tunnel();
  info->SetRemoteName("first-long-name.example.com", 2);
  const std::int32_t k0 = 0;
  // The view points into the stored name that the call replaces.
  info->SetRemoteName(info->GetRemoteName(&k0)->view(), 2);
  // Here the source is the record of kind 2 and the target is the record of kind 0. Kind 0 ranks
  // below kind 2, so the stored name must stay unchanged while the record is filled.
  info->SetRemoteName(info->GetRemoteNameOfKind(2)->view(), 0);
  EXPECT_EQ(info->GetRemoteName(&k0)->view(), "first-long-name.example.com");
  EXPECT_EQ(info->GetRemoteNameOfKind(0)->view(), "first-long-name.example.com");
}

// Makes a chosen allocation inside SetRemoteName fail. The call must not throw: it traces one
// error, returns, and leaves the object able to take the next name.
TEST_F(ModuleConnectionTest, SetRemoteNameTracesFailuresAndGoesOn) {
  const std::string name = "a-name-longer-than-inline.example";
  struct Step {
    // Counted from 1 within the call. The steps pick the first allocation, one in the middle and
    // the one made by the bag, whose failure arrives as a result code and not as bad_alloc.
    std::size_t fail_at;  // which allocation of the call fails
    const char* traced;   // part of the error record
  } steps[] = {
      {1, "std::bad_alloc"},
      {3, "std::bad_alloc"},
      // The copy, the stored name, the name of kind 1, the value and the bag's copy of it: the
      // bag fails, and its failure comes back through the bag wrapper.
      {5, "At wrappers/uvo/property_bag(13)"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.fail_at);
    // The tunnel keeps its names with the allocator of the outer connection's text.
    auto allocator = testhost::make<testhost::CountingAllocatorImpl>();
    const std::string text = "Outer connection 192.0.2.1:443: ";
    // Has to happen before the tunnel is created, because the tunnel takes its allocator from this
    // text. Otherwise the failing allocator would not see the allocations of SetRemoteName.
    outer_->SetText(uvo::types::string_t(text.data(), text.size(), uvo::abi_v1_allocator(allocator.get())));
    auto info = Tunnel();
    tracer_->Clear();
    // FailAt expects a running total, so the allocations made during creation are added. With 4
    // made so far and `fail_at` 3, the seventh allocation fails, which is the third one of the
    // call below.
    allocator->FailAt(allocator->allocations() + s.fail_at);
    info->SetRemoteName(name, 1);
    // Turned off at once, so that the later call and the checks run with a working allocator.
    allocator->FailNever();
    auto errors = Texts(tracer_.get(), uvo::kTraceError);
    ASSERT_EQ(errors.size(), 1u);
    // rfind with position 0 can match at the start only, so this tests the prefix of the record.
    EXPECT_EQ(errors[0].rfind("SetRemoteName ", 0), 0u) << errors[0];
    EXPECT_NE(errors[0].find(s.traced), std::string::npos) << errors[0];

    // Still usable.
    info->SetRemoteName("after.example", 2);
    const std::int32_t k2 = 2;
    EXPECT_EQ(info->GetRemoteName(&k2)->view(), "after.example");
    auto bag = tm::ConnectionInfoWrapper::GetPropertyBag(info.get());
    EXPECT_EQ(Property(bag.get(), kRequestHostProperty), "after.example");
  }
}

// Covers what a tunnel inherits at creation. The outer text is put in front of the suffix and the
// proxy flag is copied, while other reasons, the TLS status and the depth start fresh.
TEST_F(ModuleConnectionTest, TunnelCreation) {
  outer_->SetText("Outer: ");
  outer_->SetReason(tm::kReasonProxyConnection);
  // Set together with the TLS status to show that they do not carry over to the tunnel. Only the
  // proxy flag does.
  outer_->SetReason(tm::kReasonNoServerSide);
  outer_->SetTlsStatus(tm::kTlsDecoded);
  // Read after the setup, so the comparisons below measure only what the tunnel holds and do not
  // depend on how many references the fixture has.
  const std::uint32_t outer_refs = outer_->refs();
  const std::uint32_t tracer_refs = tracer_->refs();
  {
    auto info = Tunnel("Stream(5): ");
    EXPECT_EQ(outer_->refs(), outer_refs + 1);
    EXPECT_EQ(tracer_->refs(), tracer_refs + 1);
    // The tunnel, its bag context and the context's own bag.
    EXPECT_EQ(uvo::detail::module_object_count(), start_objects_ + 3);
    EXPECT_EQ(info->GetText()->view(), "Outer: Stream(5): ");
    EXPECT_EQ(Texts(tracer_.get(), uvo::kTraceInfo), std::vector<std::string>{"ProxyConnection is SET"});
    EXPECT_TRUE(info->HasReason(tm::kReasonProxyConnection));
    EXPECT_FALSE(info->HasReason(tm::kReasonNoServerSide));
    // Starts as true so that the false expected below must have been written by IsTls.
    bool tls = true;
    EXPECT_EQ(info->IsTls(&tls), uvo::sOk);
    EXPECT_FALSE(tls);
    EXPECT_EQ(info->GetTlsStatus(), tm::kTlsNone);
    EXPECT_EQ(info->GetProcessingDepth(), 0);
  }
  // The tunnel went out of scope with the block, so both counts have to be back at their starting
  // values.
  EXPECT_EQ(outer_->refs(), outer_refs);
  EXPECT_EQ(tracer_->refs(), tracer_refs);

  // Without the proxy flag nothing is set or traced.
  auto direct = testhost::make<testhost::ConnectionInfoImpl>();
  tracer_->Clear();
  auto info = tm::TunnelConnectionInfo::Create(uvo::ref_ptr<uvo::ITracer>(tracer_.get()),
                                               uvo::ref_ptr<tm::IConnectionInfoEx>(direct.get()), "Stream(3): ");
  EXPECT_FALSE(info->HasReason(tm::kReasonProxyConnection));
  EXPECT_EQ(info->GetText()->view(), "Stream(3): ");
  EXPECT_TRUE(tracer_->records().empty());
}

// A tunnel needs the outer connection's bag. When that is refused, or reported as success with no
// bag, creation throws and everything built or taken over so far has to be released again.
TEST_F(ModuleConnectionTest, TunnelCreationFailsWhenTheOuterBagFails) {
  struct Case {
    // A failure code is reported unchanged. A success without a bag has no code of its own to
    // report, so it becomes eNotFound.
    uvo::result_t result;  // 0: success without a bag
    uvo::result_t reported;
  } cases[] = {{0x80000040, 0x80000040}, {0, uvo::eNotFound}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    auto outer = testhost::make<testhost::ConnectionInfoImpl>();
    if (c.result) {
      outer->SetResult(ConnectionOp::GetPropertyBag, c.result);
    } else {
      outer->SetBagMissing(true);
    }
    // Named references moved into `Create`, so ownership passes to the call. They are still in
    // scope at the count checks below, and would add one to each count if the call had left them
    // filled.
    uvo::ref_ptr<uvo::ITracer> tracer(tracer_.get());
    uvo::ref_ptr<tm::IConnectionInfoEx> given(outer.get());
    try {
      tm::TunnelConnectionInfo::Create(std::move(tracer), std::move(given), "Stream(1): ");
      ADD_FAILURE() << "no exception";
    } catch (const uvo::CheckResultFailedException& e) {
      EXPECT_STREQ(e.file(), "traffic_processing/traffic_monitor/connection_info_wrapper");
      EXPECT_EQ(e.line(), 62);
      EXPECT_EQ(e.result(), c.reported);
    }
    // Only the test's own reference may remain after the exception has unwound `Create`.
    EXPECT_EQ(outer->refs(), 1u);
    EXPECT_EQ(tracer_->refs(), 1u);
    EXPECT_EQ(uvo::detail::module_object_count(), start_objects_);
  }
}

// The status keeps the highest value seen, while the trace follows the argument of each call.
// After 2, a call with 1 leaves the status at 2 but still traces "Found".
TEST_F(ModuleConnectionTest, TlsStatusOnlyGrowsAndEveryCallIsTraced) {
  for (Impl impl : {Impl::kTunnel, Impl::kStandalone}) {
    SCOPED_TRACE(ImplName(impl));
    auto info = Make(impl);
    tracer_->Clear();
    // The comparison has to be signed: -1 after 3 leaves 3, although read as unsigned it would be
    // the largest value. The text is chosen by the argument, with 2 giving Decoded, 3 giving
    // Skipped and the other values here giving Found, even 7, which does raise the status.
    struct Step {
      std::int32_t status;
      std::uint32_t after;
      const char* traced;
    } steps[] = {
        {2, 2, "TLS connection Decoded"}, {1, 2, "TLS connection Found"},   {3, 3, "TLS connection Skipped"},
        {0, 3, "TLS connection Found"},   {-1, 3, "TLS connection Found"},  {7, 7, "TLS connection Found"},
    };
    std::vector<std::string> expected;
    for (const Step& s : steps) {
      info->SetTlsStatus(s.status);
      EXPECT_EQ(info->GetTlsStatus(), s.after);
      // Reset for each step, so a true result must come from this call and not from the one
      // before.
      bool tls = false;
      EXPECT_EQ(info->IsTls(&tls), uvo::sOk);
      EXPECT_TRUE(tls);
      expected.push_back(s.traced);
    }
    EXPECT_EQ(Texts(tracer_.get(), uvo::kTraceInfo), expected);
  }
}

// Reasons 0 to 4 are independent flags. Setting one twice keeps it set and traces twice, and a
// number outside the range changes no flag.
TEST_F(ModuleConnectionTest, ReasonsAreFlagsAndUnknownOnesAreIgnored) {
  for (Impl impl : {Impl::kTunnel, Impl::kStandalone}) {
    SCOPED_TRACE(ImplName(impl));
    auto info = Make(impl);
    tracer_->Clear();
    for (std::int32_t r = 0; r < 5; ++r) EXPECT_FALSE(info->HasReason(r));
    info->SetReason(1);
    info->SetReason(1);
    info->SetReason(4);
    EXPECT_EQ(Texts(tracer_.get(), uvo::kTraceInfo),
              (std::vector<std::string>{"TrustedRequest is SET", "TrustedRequest is SET", "ConnectionError is SET"}));
    EXPECT_TRUE(info->HasReason(1));
    EXPECT_TRUE(info->HasReason(4));
    EXPECT_FALSE(info->HasReason(0));
    tracer_->Clear();
    // Filters can pass any number; none may reach past the five flags.
    for (std::int32_t bad : {-1, 5, 64, INT_MAX, INT_MIN}) {
      info->SetReason(bad);
      EXPECT_FALSE(info->HasReason(bad));
    }
    // Five bad numbers, each passed once to SetReason and once to HasReason, give ten error
    // records.
    EXPECT_EQ(Texts(tracer_.get(), uvo::kTraceError).size(), 10u);
    EXPECT_TRUE(Texts(tracer_.get(), uvo::kTraceInfo).empty());
    // Reads the flags again after the bad numbers: only 1 and 4 may be set, which shows that no
    // out-of-range number was mapped onto a real flag.
    for (std::int32_t r = 0; r < 5; ++r) EXPECT_EQ(info->HasReason(r), r == 1 || r == 4) << r;
  }
}

// The counts start at 1, the test's own reference. A stored context adds one, and replacing it,
// clearing it or destroying the connection takes that one away.
TEST_F(ModuleConnectionTest, ContextsKeepAReference) {
  for (Impl impl : {Impl::kTunnel, Impl::kStandalone}) {
    SCOPED_TRACE(ImplName(impl));
    auto a = testhost::make<testhost::ConnectionControllerImpl>();
    auto b = testhost::make<testhost::ConnectionControllerImpl>();
    {
      auto info = Make(impl);
      EXPECT_EQ(info->GetContext(tm::kContextTlsInfo), nullptr);
      info->SetContext(tm::kContextEpaHandler, a.get());
      EXPECT_EQ(a->refs(), 2u);
      EXPECT_EQ(info->GetContext(tm::kContextEpaHandler), a.get());
      // GetContext returns a borrowed pointer, so callers must not release it, and must take a
      // reference of their own if they keep it beyond the connection or the next SetContext.
      EXPECT_EQ(a->refs(), 2u);  // no reference handed out
      info->SetContext(tm::kContextEpaHandler, b.get());
      EXPECT_EQ(a->refs(), 1u);
      EXPECT_EQ(b->refs(), 2u);
      // Storing the same object again must leave the count at 2: neither a second reference is
      // kept nor the existing one lost.
      info->SetContext(tm::kContextEpaHandler, b.get());  // the same again
      EXPECT_EQ(b->refs(), 2u);
      info->SetContext(tm::kContextEpaHandler, nullptr);
      EXPECT_EQ(b->refs(), 1u);
      EXPECT_EQ(info->GetContext(tm::kContextEpaHandler), nullptr);

      tracer_->Clear();
      for (std::int32_t bad : {-1, 5, 1000, INT_MIN}) {
        info->SetContext(bad, a.get());
        EXPECT_EQ(info->GetContext(bad), nullptr);
      }
      // A context refused because of its index is not referenced. Four bad indexes, each used for
      // one set and one get, make the eight errors expected next.
      EXPECT_EQ(a->refs(), 1u);
      EXPECT_EQ(Texts(tracer_.get(), uvo::kTraceError).size(), 8u);

      // Fills two different slots just before the block ends, so the checks after it cover the
      // release of more than one context.
      info->SetContext(tm::kContextTlsInfo, a.get());
      info->SetContext(tm::kContextHttp2Upgrade, b.get());
    }
    // The last release releases the contexts.
    EXPECT_EQ(a->refs(), 1u);
    EXPECT_EQ(b->refs(), 1u);
  }
}

// The depth is a plain signed counter. Two steps up and one down give 1, MarkUnprocessed then sets
// -1 whatever the count was, and a further decrement goes on to -2 without stopping at a floor.
TEST_F(ModuleConnectionTest, ProcessingDepth) {
  for (Impl impl : {Impl::kTunnel, Impl::kStandalone}) {
    SCOPED_TRACE(ImplName(impl));
    auto info = Make(impl);
    info->IncrementProcessingDepth();
    info->IncrementProcessingDepth();
    info->DecrementProcessingDepth();
    EXPECT_EQ(info->GetProcessingDepth(), 1);
    info->MarkUnprocessed();
    EXPECT_EQ(info->GetProcessingDepth(), -1);
    info->DecrementProcessingDepth();
    EXPECT_EQ(info->GetProcessingDepth(), -2);
  }
}

// Lookup in the tunnel's bag falls through to the outer bag, but writes stay in the tunnel.
// Property 11 exists in both, so the tunnel's value hides the outer one without changing it.
TEST_F(ModuleConnectionTest, TunnelBagReadsItsOwnThenTheOuterOne) {
  uvo::types::variant_t v;
  v.set_string(std::string_view("outer"));
  ASSERT_EQ(outer_->bag()->SetProperty(10, v), uvo::sOk);
  ASSERT_EQ(outer_->bag()->SetProperty(11, v), uvo::sOk);
  auto info = Tunnel();
  auto bag = tm::ConnectionInfoWrapper::GetPropertyBag(info.get());
  EXPECT_EQ(Property(bag.get(), 10), "outer");
  v.set_string(std::string_view("tunnel"));
  EXPECT_EQ(bag->SetProperty(11, v), uvo::sOk);
  EXPECT_EQ(bag->SetProperty(12, v), uvo::sOk);
  EXPECT_EQ(Property(bag.get(), 11), "tunnel");
  EXPECT_EQ(Property(bag.get(), 12), "tunnel");
  EXPECT_EQ(Property(outer_->bag(), 11), "outer");
  EXPECT_EQ(Property(outer_->bag(), 12), std::nullopt);
  // Absent from both: the outer bag's answer, the value untouched.
  uvo::types::variant_t untouched;
  // A u32 is put in first so that a value overwritten on the failing path, even by an empty one,
  // would be noticed by its kind.
  untouched.set_u32(99);
  EXPECT_EQ(bag->GetProperty(13, untouched), uvo::eNotFound);
  EXPECT_EQ(untouched.kind(), uvo::types::variant_kind::u32);

  // Listing and counting are refused by this bag, even though single properties can be read and
  // written.
  uvo::IEnumProperties* e = nullptr;
  EXPECT_EQ(bag->EnumProperties(&e), uvo::eNotImplemented);
  std::uint64_t count = 0;
  EXPECT_EQ(bag->GetCount(count), uvo::eNotImplemented);
  // One table, answered through QueryInterface with a reference.
  void* p = nullptr;
  EXPECT_EQ(bag->QueryInterface(uvo::IPropertyBag::iid, &p), uvo::sOk);
  EXPECT_EQ(p, bag.get());
  // Gives back the reference added by the successful QueryInterface. The failing query after it
  // adds none, so it needs no matching release.
  bag->Release();
  EXPECT_EQ(bag->QueryInterface(tm::IConnectionInfo::iid, &p), uvo::eNoInterface);
}

// The slots a tunnel forwards reach the same operation of the outer object with the same
// arguments; the others stay with the tunnel.
TEST_F(ModuleConnectionTest, TunnelForwardsEachSlotToTheOuterConnection) {
  using slot_call::Call;
  // Only the address of this sink is compared, so the bodies stay empty.
  struct DumpSink : tm::IDumpSink {
    void DumpIn(std::uint32_t, const char*, const char*, const std::uint8_t*, const std::uint8_t*) override {}
    void DumpOut(std::uint32_t, const char*, const char*, const std::uint8_t*, const std::uint8_t*) override {}
  } sink;
  auto process = testhost::make<testhost::ConnectionControllerImpl>();
  // Each value is distinct (32, 0xAA, 0xBB, family 4 against family 6), so a slot wired to the
  // wrong getter returns a recognisably wrong answer.
  outer_->SetRemoteEndpoint(*testhost::EndpointFromText("192.0.2.1:443"));
  outer_->SetLocalEndpoint(*testhost::EndpointFromText("[2001:db8::9]:50000"));
  outer_->SetValuePair({3, 4});
  outer_->SetSessionId(12);
  outer_->SetValue32(32);
  outer_->SetValueA(0xAA);
  outer_->SetValueB(0xBB);
  outer_->SetProcess(process.get());
  outer_->SetBrowser(tm::BrowserCategory{1, 2});
  outer_->SetDumpSink(&sink);
  outer_->SetReason(tm::kReasonProxyConnection);
  auto info = Tunnel();
  void* ex = info.get();
  void* tcp = nullptr;
  ASSERT_EQ(info->QueryInterface(traffic_processing::tcp::IConnectionInfo::iid, &tcp), uvo::sOk);
  // Drops the reference that QueryInterface added. `tcp` stays usable because `info` keeps the
  // same object alive until the end of the test.
  info->Release();

  tm::ValuePair pair{};
  IpEndpoint e{};
  bool flag = false;
  std::uint32_t u32 = 0;
  std::uint64_t u64 = 0;
  // One call through a table slot, together with the operation and first argument the outer
  // connection should record for it.
  struct Row {
    std::size_t slot;
    std::optional<ConnectionOp> outer_op;  // none: answered by the tunnel itself
    std::uint64_t arg;
    std::function<void()> call;
  };
  // The expected arguments are the addresses of the test's own variables. A match proves that the
  // tunnel hands the caller's pointer straight through and does not fill a temporary first.
  const std::uint64_t pair_arg = reinterpret_cast<std::uintptr_t>(&pair);
  const std::uint64_t e_arg = reinterpret_cast<std::uintptr_t>(&e);
  const std::uint64_t flag_arg = reinterpret_cast<std::uintptr_t>(&flag);
  const std::uint64_t u32_arg = reinterpret_cast<std::uintptr_t>(&u32);
  const std::int32_t k1 = 1;
  uvo::IPropertyBag* bag = nullptr;
  // Fetched before the rows run, so that the row for this slot causes a single GetMutex call on
  // the outer object.
  pthread_mutex_t* const outer_mutex = outer_->GetMutex();
  // The order matters, since rows build on earlier ones: slot 14 sets the name that 15 and 16
  // read, slot 17 sets the TLS status 2 that 18 and tcp slot 7 see, slots 19 to 21 lead to the -1
  // of slot 22, and 23 and 25 prepare 24 and 26.
  const Row rows[] = {
      {3, ConnectionOp::GetValuePair, pair_arg, [&] { EXPECT_EQ((Call<uvo::result_t>(ex, 3, &pair)), 0u); }},
      {4, ConnectionOp::GetRemoteAddress, e_arg, [&] { EXPECT_EQ((Call<uvo::result_t>(ex, 4, &e)), 0u); }},
      {5, ConnectionOp::IsProxyConnection, flag_arg, [&] { EXPECT_EQ((Call<uvo::result_t>(ex, 5, &flag)), 0u); }},
      {6, std::nullopt, 0, [&] { EXPECT_EQ((Call<uvo::result_t>(ex, 6, &flag)), 0u); }},
      {7, ConnectionOp::GetSessionId, u32_arg, [&] { EXPECT_EQ((Call<uvo::result_t>(ex, 7, &u32)), 0u); }},
      {8, std::nullopt, 0, [&] {
         EXPECT_EQ((Call<uvo::result_t>(ex, 8, &bag)), 0u);
         EXPECT_NE(bag, outer_->bag());
         // The slot hands out a reference along with the bag, so it has to be given back or the
         // tunnel's bag would outlive the test.
         bag->Release();
       }},
      {9, ConnectionOp::GetValue32, 0, [&] { EXPECT_EQ((Call<std::uint32_t>(ex, 9)), 32u); }},
      {10, ConnectionOp::GetLocalAddressValue, 0, [&] { EXPECT_EQ((Call<IpEndpoint>(ex, 10)).family, 6u); }},
      {11, ConnectionOp::GetRemoteAddressValue, 0, [&] { EXPECT_EQ((Call<IpEndpoint>(ex, 11)).family, 4u); }},
      {12, ConnectionOp::GetValueA, 0, [&] { EXPECT_EQ((Call<std::uint64_t>(ex, 12)), 0xAAu); }},
      {13, ConnectionOp::GetValueB, 0, [&] { EXPECT_EQ((Call<std::uint64_t>(ex, 13)), 0xBBu); }},
      {14, std::nullopt, 0, [&] { Call<void>(ex, 14, std::string_view("t.example"), std::int32_t{1}); }},
      {15, std::nullopt, 0,
       [&] { EXPECT_EQ((Call<const uvo::types::string_t*>(ex, 15, &k1))->view(), "t.example"); }},
      {16, std::nullopt, 0,
       [&] { EXPECT_EQ((Call<const uvo::types::string_t*>(ex, 16, std::int32_t{1}))->view(), "t.example"); }},
      {17, std::nullopt, 0, [&] { Call<void>(ex, 17, std::int32_t{2}); }},
      {18, std::nullopt, 0, [&] { EXPECT_EQ((Call<std::uint32_t>(ex, 18)), 2u); }},
      {19, std::nullopt, 0, [&] { Call<void>(ex, 19); }},
      {20, std::nullopt, 0, [&] { Call<void>(ex, 20); }},
      {21, std::nullopt, 0, [&] { Call<void>(ex, 21); }},
      {22, std::nullopt, 0, [&] { EXPECT_EQ((Call<std::int32_t>(ex, 22)), -1); }},
      {23, std::nullopt, 0, [&] { Call<void>(ex, 23, std::int32_t{3}); }},
      {24, std::nullopt, 0, [&] { EXPECT_TRUE((Call<bool>(ex, 24, std::int32_t{3}))); }},
      {25, std::nullopt, 0, [&] { Call<void>(ex, 25, std::int32_t{0}, static_cast<uvo::IObject*>(process.get())); }},
      {26, std::nullopt, 0, [&] { EXPECT_EQ((Call<uvo::IObject*>(ex, 26, std::int32_t{0})), process.get()); }},
      {27, ConnectionOp::GetLocalAddressRef, 0, [&] { EXPECT_EQ((Call<const IpEndpoint*>(ex, 27))->family, 6u); }},
      {28, ConnectionOp::GetProcess, 0, [&] { EXPECT_EQ((Call<uvo::IObject*>(ex, 28)), process.get()); }},
      {29, ConnectionOp::IsBrowser, 0, [&] { EXPECT_TRUE((Call<bool>(ex, 29))); }},
      {30, ConnectionOp::GetBrowserCategory, 0,
       [&] { EXPECT_EQ((Call<std::optional<tm::BrowserCategory>>(ex, 30))->kind, 2u); }},
      {31, ConnectionOp::GetMutex, 0, [&] { EXPECT_EQ((Call<pthread_mutex_t*>(ex, 31)), outer_mutex); }},
      {32, ConnectionOp::AddTag, 77, [&] { Call<void>(ex, 32, std::uint32_t{77}); }},
      {33, ConnectionOp::HasTag, 78, [&] { EXPECT_FALSE((Call<bool>(ex, 33, std::uint32_t{78}))); }},
      {34, std::nullopt, 0, [&] { EXPECT_EQ((Call<const uvo::types::string_t*>(ex, 34))->view(), "Stream(1): "); }},
      {35, ConnectionOp::GetDumpSink, 0, [&] { EXPECT_EQ((Call<tm::IDumpSink*>(ex, 35)), &sink); }},
      // The tcp table.
      {3, ConnectionOp::GetValue32, 0, [&] {
         EXPECT_EQ((Call<uvo::result_t>(tcp, 3, &u32)), 0u);
         EXPECT_EQ(u32, 32u);
       }},
      {4, ConnectionOp::GetLocalAddressValue, 0, [&] {
         EXPECT_EQ((Call<uvo::result_t>(tcp, 4, &e)), 0u);
         EXPECT_EQ(e.family, 6u);
       }},
      {5, ConnectionOp::GetRemoteAddressValue, 0, [&] {
         // Cleared first because earlier rows already filled `e`. The address found below must
         // then come from this call.
         e = {};
         EXPECT_EQ((Call<uvo::result_t>(tcp, 5, &e)), 0u);
         EXPECT_EQ(e.family, 4u);
         EXPECT_EQ(e.v4.port, 443u);
       }},
      {6, ConnectionOp::IsProxyConnection, flag_arg, [&] { EXPECT_EQ((Call<uvo::result_t>(tcp, 6, &flag)), 0u); }},
      {7, std::nullopt, 0, [&] {
         flag = false;
         EXPECT_EQ((Call<uvo::result_t>(tcp, 7, &flag)), 0u);
         EXPECT_TRUE(flag);  // the tunnel's own status, set to 2 above
       }},
      {8, ConnectionOp::GetValueA, 0, [&] {
         EXPECT_EQ((Call<uvo::result_t>(tcp, 8, &u64)), 0u);
         EXPECT_EQ(u64, 0xAAu);
       }},
      {9, ConnectionOp::GetValueB, 0, [&] {
         EXPECT_EQ((Call<uvo::result_t>(tcp, 9, &u64)), 0u);
         EXPECT_EQ(u64, 0xBBu);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.slot);
    // Removes calls recorded during creation and by the previous row, so the count of one below
    // belongs to this row alone.
    outer_->ClearCalls();
    row.call();
    auto calls = outer_->calls();
    if (!row.outer_op) {
      // The streamed message is evaluated only if the check fails, that is, when there is at least
      // one call, so `calls[0]` is not read from an empty list.
      EXPECT_TRUE(calls.empty()) << testhost::ConnectionOpName(calls[0].op);
      continue;
    }
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].op, *row.outer_op) << testhost::ConnectionOpName(calls[0].op);
    EXPECT_EQ(calls[0].arg, row.arg);
  }
  // Confirms that data came back through the forwarded pointers and not just that the calls
  // arrived. `u32` first received the session id 12 and was later overwritten by the tcp table's
  // 32.
  EXPECT_EQ(pair.first, 3u);
  EXPECT_EQ(u32, 32u);
  EXPECT_TRUE(outer_->HasTag(77));
}

// The object offers two interface tables at different addresses. Queries for the base,
// IConnectionInfo and IConnectionInfoEx give the main pointer, and a query made through the tcp
// table must lead back to that same pointer.
TEST_F(ModuleConnectionTest, QueryInterface) {
  for (Impl impl : {Impl::kTunnel, Impl::kStandalone}) {
    SCOPED_TRACE(ImplName(impl));
    auto info = Make(impl);
    for (uvo::iid_t iid : {uvo::iid_t{0}, tm::IConnectionInfo::iid, tm::IConnectionInfoEx::iid}) {
      void* p = nullptr;
      EXPECT_EQ(info->QueryInterface(iid, &p), uvo::sOk);
      EXPECT_EQ(p, info.get());
      // Each successful query adds a reference, so each one is paired with a release. The two
      // releases after the tcp queries work through different tables but count on the same object.
      info->Release();
    }
    void* tcp = nullptr;
    EXPECT_EQ(info->QueryInterface(traffic_processing::tcp::IConnectionInfo::iid, &tcp), uvo::sOk);
    EXPECT_NE(tcp, static_cast<void*>(info.get()));
    void* back = nullptr;
    EXPECT_EQ(static_cast<traffic_processing::tcp::IConnectionInfo*>(tcp)->QueryInterface(tm::IConnectionInfoEx::iid,
                                                                                           &back),
              uvo::sOk);
    EXPECT_EQ(back, info.get());
    info->Release();
    static_cast<traffic_processing::tcp::IConnectionInfo*>(tcp)->Release();
    void* none = nullptr;
    EXPECT_EQ(info->QueryInterface(uvo::IPropertyBag::iid, &none), uvo::eNoInterface);
  }
}

// A stored tag 0 acts as a wildcard: {3, 0} answers true for 7, while {3} alone and an empty list
// answer false.
TEST_F(ModuleConnectionTest, HasTagIsTrueForTheTagOrZero) {
  struct Case {
    std::vector<std::uint32_t> tags;
    bool has7;
  } cases[] = {{{3, 0}, true}, {{3}, false}, {{}, false}, {{7}, true}, {{0}, true}, {{1, 2, 7}, true}};
  for (const Case& c : cases) {
    // The standalone object keeps its own list; a tunnel asks the outer connection.
    auto standalone = Standalone();
    auto outer = testhost::make<testhost::ConnectionInfoImpl>();
    auto tunnel = tm::TunnelConnectionInfo::Create(uvo::ref_ptr<uvo::ITracer>(tracer_.get()),
                                                   uvo::ref_ptr<tm::IConnectionInfoEx>(outer.get()), "");
    for (std::uint32_t t : c.tags) {
      standalone->AddTag(t);
      tunnel->AddTag(t);
    }
    EXPECT_EQ(standalone->HasTag(7), c.has7);
    EXPECT_EQ(tunnel->HasTag(7), c.has7);
    // The tag was added through the tunnel only, so a match here shows that it reached the outer
    // connection's list.
    EXPECT_EQ(outer->HasTag(7), c.has7);
  }
}

// Without an outer connection the answers come from the attributes given at creation. The initial
// name and the decode flag take the ordinary route, so they are traced and can be read back like
// later changes.
TEST_F(ModuleConnectionTest, StandaloneAnswersFromItsAttributes) {
  auto process = testhost::make<testhost::ConnectionControllerImpl>();
  tm::ConnectionInfo::Attributes a;
  a.session_id = 41;
  a.value32 = 32;
  a.value_a = 0xA;
  a.value_b = 0xB;
  a.remote = *testhost::EndpointFromText("198.51.100.2:8443");
  a.local = *testhost::EndpointFromText("[::1]:40000");
  a.process = process.get();
  a.text = "Standalone(41): ";
  a.remote_name = "initial.example";
  a.ssl_decode_impossible = true;
  auto info = Standalone(a);
  EXPECT_EQ(Texts(tracer_.get(), uvo::kTraceInfo),
            (std::vector<std::string>{"REMOTE NAME set to initial.example", "SslDecodeImpossible is SET"}));
  EXPECT_EQ(info->GetRemoteNameOfKind(0)->view(), "initial.example");
  EXPECT_TRUE(info->HasReason(tm::kReasonSslDecodeImpossible));
  // The connection holds its own reference to the process. The Attributes struct adds none, as the
  // count is 2 while `a` is still alive.
  EXPECT_EQ(process->refs(), 2u);

  // Prefilled with 9 so that the zero expected in `second` must have been written by the call.
  // `first` is the same number as `value_a`.
  tm::ValuePair pair{9, 9};
  EXPECT_EQ(info->GetValuePair(&pair), uvo::sOk);
  EXPECT_EQ(pair.first, 0xAu);
  EXPECT_EQ(pair.second, 0u);
  EXPECT_EQ(tm::ConnectionInfoWrapper::GetSessionId(info.get()), 41u);
  EXPECT_EQ(info->GetValue32(), 32u);
  EXPECT_EQ(info->GetValueB(), 0xBu);
  EXPECT_EQ(tm::ConnectionInfoWrapper::GetRemoteAddress(info.get()).v4.port, 8443u);
  EXPECT_EQ(info->GetRemoteAddressValue().v4.address, 0xC6336402u);
  EXPECT_EQ(info->GetLocalAddressRef()->v6.port, 40000u);
  EXPECT_EQ(info->GetLocalAddressValue().v6.address.low, 1u);
  EXPECT_EQ(info->GetProcess(), process.get());
  EXPECT_EQ(info->GetText()->view(), "Standalone(41): ");
  EXPECT_EQ(info->GetDumpSink(), nullptr);
  EXPECT_FALSE(tm::ConnectionInfoWrapper::IsProxyConnection(info.get()));
  // The proxy answer follows the reason flag, so setting the reason later changes what
  // IsProxyConnection reports.
  info->SetReason(tm::kReasonProxyConnection);
  EXPECT_TRUE(tm::ConnectionInfoWrapper::IsProxyConnection(info.get()));
  EXPECT_EQ(tm::ConnectionInfoWrapper::GetPropertyBag(info.get()).get(), standalone_bag_.get());

  // The tcp table's remote address is the stored one.
  void* p = nullptr;
  ASSERT_EQ(info->QueryInterface(traffic_processing::tcp::IConnectionInfo::iid, &p), uvo::sOk);
  auto* tcp = static_cast<traffic_processing::tcp::IConnectionInfo*>(p);
  IpEndpoint e{};
  EXPECT_EQ(tcp->GetRemoteAddress(&e), uvo::sOk);
  EXPECT_EQ(e.v4.port, 8443u);
  std::uint64_t b = 0;
  EXPECT_EQ(tcp->GetValueB(&b), uvo::sOk);
  EXPECT_EQ(b, 0xBu);
  tcp->Release();

  // A real recursive mutex.
  pthread_mutex_t* m = info->GetMutex();
  ASSERT_EQ(pthread_mutex_lock(m), 0);
  // The second lock by the same thread succeeds only on a recursive mutex. Each lock needs an
  // unlock of its own, hence the two below.
  EXPECT_EQ(pthread_mutex_lock(m), 0);
  EXPECT_EQ(pthread_mutex_unlock(m), 0);
  EXPECT_EQ(pthread_mutex_unlock(m), 0);

  // Drops the last reference to the connection, which in turn has to release the process.
  info.reset();
  EXPECT_EQ(process->refs(), 1u);
}

// The detector's answer is remembered whatever it was, so a failure is not asked again either.
// Among the non-success results only 0x80000040 is traced as an error; eNotFound and 1 quietly
// mean "no browser".
TEST_F(ModuleConnectionTest, StandaloneAsksTheBrowserDetectorOnce) {
  struct Case {
    uvo::result_t result;
    bool browser;
    std::size_t errors;
  } cases[] = {{uvo::sOk, true, 0}, {uvo::eNotFound, false, 0}, {1, false, 0}, {0x80000040, false, 1}};
  auto process = testhost::make<testhost::ConnectionControllerImpl>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    detector_->result = c.result;
    detector_->calls = 0;
    tm::ConnectionInfo::Attributes a;
    a.process = process.get();
    auto info = Standalone(a);
    tracer_->Clear();
    // Two rounds of two questions make four requests. The detector must see just one call, and a
    // failure must be traced once and not four times.
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(info->GetBrowserCategory().has_value(), c.browser);
      EXPECT_EQ(info->IsBrowser(), c.browser);
    }
    EXPECT_EQ(detector_->calls, 1);
    EXPECT_EQ(detector_->last_process, process.get());
    EXPECT_EQ(Texts(tracer_.get(), uvo::kTraceError).size(), c.errors);
    if (c.browser) {
      // These are the numbers that `DetectorImpl::Detect` fills in, so the category is passed on
      // unchanged.
      EXPECT_EQ(info->GetBrowserCategory()->value, 0x1122334455667788ull);
      EXPECT_EQ(info->GetBrowserCategory()->kind, 9u);
    }
  }
}

}  // namespace
