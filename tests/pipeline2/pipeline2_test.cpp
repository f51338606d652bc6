// Pipeline2 over a recording IPipelineFilters and binding service: cookies, traces, how a
// failure of either side is undone and reported.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "component/traffic_processing/protocollers/http/pipeline/component/class_factories.h"
#include "component/traffic_processing/protocollers/http/pipeline/component/pipeline_interfaces.h"
#include "component/uvo/rtl/error_handling/exception.h"
#include "recording_factory.h"
#include "testhost/connection_info.h"
#include "testhost/filter_session.h"
#include "testhost/pipeline_filters.h"
#include "testhost/service_registry.h"
#include "testhost/tls_filter_binding.h"
#include "testhost/tracer.h"

namespace {

namespace pl = traffic_processing::protocollers::http::pipeline;
namespace tm = traffic_processing::traffic_monitor;
using testhost::FiltersOp;
using Strings = std::vector<std::string>;

// The order of the enumerators matters: tests use int(kind) as an index into their tables of
// expected texts and positions.
enum class Kind { kRequest, kResponse, kLinked };

const char* Name(Kind kind) {
  switch (kind) {
    case Kind::kRequest:
      return "request";
    case Kind::kResponse:
      return "response";
    case Kind::kLinked:
      return "linked";
  }
  // Reached only for a value outside the enumeration; the switch covers each enumerator.
  return "";
}

// Maps a kind to the call expected on the lower IPipelineFilters, both to preset its result and to
// check what was recorded.
FiltersOp RegisterOp(Kind kind) {
  return kind == Kind::kRequest    ? FiltersOp::kRegisterRequest
         : kind == Kind::kResponse ? FiltersOp::kRegisterResponse
                                   : FiltersOp::kRegisterLinked;
}

FiltersOp UnregisterOp(Kind kind) {
  return kind == Kind::kRequest    ? FiltersOp::kUnregisterRequest
         : kind == Kind::kResponse ? FiltersOp::kUnregisterResponse
                                   : FiltersOp::kUnregisterLinked;
}

constexpr Kind kKinds[] = {Kind::kRequest, Kind::kResponse, Kind::kLinked};

// The braces zero the remaining fields, so the type alone tells one descriptor from another.
pl::FilterDescriptor Descriptor(std::uint32_t type) {
  pl::FilterDescriptor d{};
  d.type = type;
  return d;
}

// The services are registered in the constructor body, after the members exist, and SetUp then
// creates the pipeline from them. As pipeline_ is declared last, it is destroyed first, while the
// services it uses are still alive.
class Pipeline2Test : public ::testing::Test {
 protected:
  Pipeline2Test() { RegisterServices(*registry_); }
  void SetUp() override { pipeline_ = Create(); }

  // Takes the registry as a parameter so that the creation test can fill a second one with the
  // same services and spoil a single answer there.
  void RegisterServices(testhost::ServiceRegistryImpl& registry) {
    registry.Register<pl::ITlsFilterBinding>(binding_.get());
    registry.Register<pl::IPipelineFilters>(filters_.get());
    registry.Register<uvo::ITracer>(tracer_.get());
  }

  uvo::ref_ptr<pl::IPipelineFilters2> Create() {
    uvo::IObject* out = nullptr;
    pl::CreatePipeline2(&out, registry_->Params());
    // Both raw pointers arrive with a reference of their own, so they are adopted without adding
    // another. When object goes out of scope, the returned pointer holds the only reference, which
    // lets pipeline_.reset() destroy the pipeline.
    auto object = uvo::ref_ptr<uvo::IObject>::adopt(out);
    void* p = nullptr;
    // An ASSERT macro cannot be used here, since it returns void and this function returns a
    // value.
    EXPECT_EQ(object->QueryInterface(pl::IPipelineFilters2::iid, &p), uvo::sOk);
    return uvo::ref_ptr<pl::IPipelineFilters2>::adopt(static_cast<pl::IPipelineFilters2*>(p));
  }

  // The single kinds use just their own side's factory and ignore the other pointer; the linked
  // kind passes both. Types 11 and 22 differ so that swapped descriptors would be noticed in the
  // recorded call.
  uvo::result_t Register(Kind kind, const pl::TlsFilterBinding& binding, std::uint64_t* cookie,
                         pl::IRequestFilterFactory* request, pl::IResponseFilterFactory* response) {
    switch (kind) {
      case Kind::kRequest:
        return pipeline_->RegisterRequestFilter(Descriptor(11), request, &binding, cookie);
      case Kind::kResponse:
        return pipeline_->RegisterResponseFilter(Descriptor(22), response, &binding, cookie);
      case Kind::kLinked:
        return pipeline_->RegisterLinkedFilters(Descriptor(11), request, Descriptor(22), response, &binding, cookie);
    }
    return uvo::eUnexpected;
  }
  uvo::result_t Register(Kind kind, const pl::TlsFilterBinding& binding, std::uint64_t* cookie) {
    // The same object goes in for both sides, as it implements both factory interfaces.
    return Register(kind, binding, cookie, factory_.get(), factory_.get());
  }

  // The cookie is passed on whole; splitting it into its two ids is left to the pipeline.
  uvo::result_t Unregister(Kind kind, std::uint64_t cookie) {
    switch (kind) {
      case Kind::kRequest:
        return pipeline_->UnregisterRequestFilter(cookie);
      case Kind::kResponse:
        return pipeline_->UnregisterResponseFilter(cookie);
      case Kind::kLinked:
        return pipeline_->UnregisterLinkedFilters(cookie);
    }
    return uvo::eUnexpected;
  }

  Strings Traces(std::uint32_t level) const { return tracer_->texts(level); }

  std::vector<FiltersOp> FilterOps() const {
    std::vector<FiltersOp> out;
    for (const auto& c : filters_->calls()) out.push_back(c.op);
    return out;
  }

  // What the registered proxies of `id` answer for a TLS connection with these tags (request
  // side, response side; -1 for a side that is not registered).
  std::pair<uvo::result_t, uvo::result_t> ProxiesOnTls(std::uint32_t id, std::vector<std::uint32_t> tags) {
    auto connection = testhost::make<testhost::ConnectionInfoImpl>();
    // The status is decoded for each call, so the tags alone decide between sOk and sFalse.
    connection->SetTlsStatus(static_cast<std::int32_t>(tm::kTlsDecoded));
    for (std::uint32_t tag : tags) connection->AddTag(tag);
    std::pair<uvo::result_t, uvo::result_t> out{uvo::result_t(-1), uvo::result_t(-1)};
    pl::IHttpFilter* filter = nullptr;
    // A linked registration has a proxy under both lookups, so both halves of the pair are filled.
    // For a single kind one lookup gives nothing and that half stays -1.
    if (auto proxy = filters_->request_factory(id)) {
      auto session = testhost::make<testhost::RequestFilterSessionImpl>(connection.get());
      out.first = proxy->CreateFilter(session.get(), &filter);
    }
    if (auto proxy = filters_->response_factory(id)) {
      auto session = testhost::make<testhost::ResponseFilterSessionImpl>(connection.get());
      out.second = proxy->CreateFilter(session.get(), &filter);
    }
    return out;
  }

  // The two constants differ only in the last field, which switches the binding on. The unbound
  // one still carries 0x1111 and 0x2222, so the tests also show that these values are ignored when
  // it is 0.
  static constexpr pl::TlsFilterBinding kNoBinding{0x1111, 0x2222, 0};
  static constexpr pl::TlsFilterBinding kBinding{0x1111, 0x2222, 1};

  uvo::ref_ptr<testhost::ServiceRegistry> registry_ = testhost::make<testhost::ServiceRegistryImpl>();
  uvo::ref_ptr<testhost::Tracer> tracer_ = testhost::make<testhost::TracerImpl>();
  uvo::ref_ptr<testhost::TlsFilterBinding> binding_ = testhost::make<testhost::TlsFilterBindingImpl>();
  uvo::ref_ptr<testhost::PipelineFilters> filters_ = testhost::PipelineFilters::Create();
  uvo::ref_ptr<testtools::FilterFactory> factory_ = testhost::make<testtools::FilterFactoryImpl>();
  // Has to stay above pipeline_ and is read before SetUp runs, so a living pipeline counts as
  // baseline_ + 1.
  const std::uint32_t baseline_ = uvo::detail::module_object_count();
  uvo::ref_ptr<pl::IPipelineFilters2> pipeline_;
};

TEST_F(Pipeline2Test, CreationNeedsEachServiceAndReleasesThemAll) {
  // Includes the pipeline's own reference, hence the count is one lower after the reset.
  const std::uint32_t filter_refs = filters_->refs();
  EXPECT_EQ(uvo::detail::module_object_count(), baseline_ + 1);
  pipeline_.reset();
  EXPECT_EQ(uvo::detail::module_object_count(), baseline_);
  EXPECT_EQ(filters_->refs(), filter_refs - 1);
  // What remains is the fixture's pointer and the registry's; the pipeline has given its reference
  // back.
  EXPECT_EQ(binding_->refs(), 2u);
  EXPECT_EQ(tracer_->refs(), 2u);

  for (uvo::iid_t id : {pl::ITlsFilterBinding::iid, pl::IPipelineFilters::iid, uvo::ITracer::iid}) {
    SCOPED_TRACE(testing::Message() << std::hex << id);
    // A new registry for each service, so that the refusal set for one does not carry over to the
    // next.
    auto registry = testhost::make<testhost::ServiceRegistryImpl>();
    RegisterServices(*registry);
    registry->AnswerWithoutInterface(id, uvo::eAccessDenied);
    uvo::IObject* out = nullptr;
    // Starts as success, so a creation that does not throw fails the expectation below. Creation
    // reports errors by exception, whereas the registration methods return a code.
    uvo::result_t code = uvo::sOk;
    try {
      pl::CreatePipeline2(&out, registry->Params());
    } catch (const uvo::exception& e) {
      code = e.result();
    }
    EXPECT_EQ(code, uvo::eAccessDenied);
    EXPECT_EQ(out, nullptr);
    // Whichever of the three services is refused, no partly built pipeline stays behind.
    EXPECT_EQ(uvo::detail::module_object_count(), baseline_);
  }
}

// Each kind is registered with and without a binding. The binding id goes in the upper 32 bits of
// the cookie and the registration id in the lower 32, so an unbound cookie equals the plain
// registration id.
TEST_F(Pipeline2Test, CookieCarriesBindingAndRegistrationIds) {
  const char* kTexts[] = {" to HTTP request filter ", " to HTTP response filter ",
                          " to HTTP linked request & response filters "};
  for (Kind kind : kKinds) {
    for (bool bound : {false, true}) {
      SCOPED_TRACE(testing::Message() << Name(kind) << (bound ? " bound" : " unbound"));
      tracer_->Clear();
      filters_->ClearCalls();
      // Set again in each round, so that the registration id is 3 every time and the expected
      // cookie depends on the binding alone.
      filters_->SetNextId(3);
      // Queued only for a bound round, because an unbound registration makes no Bind call that
      // would take the id.
      if (bound) binding_->QueueIds({5});

      std::uint64_t cookie = 0;
      ASSERT_EQ(Register(kind, bound ? kBinding : kNoBinding, &cookie), uvo::sOk);
      const std::uint64_t expected = bound ? 21474836483u : 3u;  // 5 * 2^32 + 3
      EXPECT_EQ(cookie, expected);
      // For a bound request filter this gives "Bind SSL filter 5 to HTTP request filter 3";
      // unbound, the first number is 0.
      const std::string text = std::string("Bind SSL filter ") + (bound ? "5" : "0") + kTexts[int(kind)] + "3";
      EXPECT_EQ(Traces(uvo::kTraceInfo), Strings{text});

      // The host's descriptor goes through unchanged; the factory registered is a proxy.
      const auto calls = filters_->calls();
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].op, RegisterOp(kind));
      if (kind != Kind::kResponse) {
        EXPECT_EQ(calls[0].request_type, 11u);
        // The cast selects the request interface within the factory object, so that two pointers
        // of the same interface are compared.
        EXPECT_NE(calls[0].request_factory, static_cast<pl::IRequestFilterFactory*>(factory_.get()));
      }
      if (kind != Kind::kRequest) {
        EXPECT_EQ(calls[0].response_type, 22u);
        EXPECT_NE(calls[0].response_factory, static_cast<pl::IResponseFilterFactory*>(factory_.get()));
      }

      if (bound) {
        const auto bindings = binding_->bindings();
        ASSERT_FALSE(bindings.empty());
        // The binding service lives through all rounds, so the last entry is the one made in this
        // round.
        EXPECT_EQ(bindings.back().first, 0x1111u);
        EXPECT_EQ(bindings.back().second, 0x2222u);
        // Every proxy of the registration has the binding: it runs where TLS is decoded for 5.
        const auto tagged = ProxiesOnTls(3, {5});
        const auto other = ProxiesOnTls(3, {7});
        // The side without a registration answered -1 and is left out of the comparison.
        if (kind != Kind::kResponse) {
          EXPECT_EQ(tagged.first, uvo::sOk);
          EXPECT_EQ(other.first, uvo::sFalse);
        }
        if (kind != Kind::kRequest) {
          EXPECT_EQ(tagged.second, uvo::sOk);
          EXPECT_EQ(other.second, uvo::sFalse);
        }
      } else {
        EXPECT_TRUE(binding_->active_ids().empty());
      }
      // Needed before the next round, which uses registration id 3 again and, if unbound, expects
      // no active binding.
      ASSERT_EQ(Unregister(kind, cookie), uvo::sOk);
      EXPECT_TRUE(binding_->active_ids().empty());
    }
  }
  // The proxies went with their registrations.
  pipeline_.reset();
  EXPECT_EQ(uvo::detail::module_object_count(), baseline_);
}

// Nothing is registered here: the cookies are put together by hand. Unregistering therefore has to
// work from the cookie's bits alone, without a record of earlier registrations.
TEST_F(Pipeline2Test, UnregisterUnbindsAndUnregistersTheLowerHalf) {
  for (Kind kind : kKinds) {
    SCOPED_TRACE(Name(kind));
    filters_->ClearCalls();
    binding_->log()->Clear();
    // The value is 21474836483. Its upper half gives 5 for Unbind, its lower half gives 3 for the
    // filter's unregistration.
    EXPECT_EQ(Unregister(kind, (std::uint64_t{5} << 32) | 3), uvo::sOk);
    EXPECT_EQ(binding_->log()->entries(), Strings{"Unbind 5"});
    auto calls = filters_->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].op, UnregisterOp(kind));
    EXPECT_EQ(calls[0].id, 3u);

    // Without a binding nothing is unbound.
    filters_->ClearCalls();
    binding_->log()->Clear();
    // The upper half is zero, which means no binding, so just the unregistration is made.
    EXPECT_EQ(Unregister(kind, 3), uvo::sOk);
    EXPECT_TRUE(binding_->log()->entries().empty());
    calls = filters_->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].id, 3u);
  }
}

// The result of the unregistration takes precedence: if Unbind gives eNotFound and the
// unregistration eAccessDenied, the caller sees eAccessDenied. The Unbind code comes through only
// when the other step succeeded. A positive sFalse is turned into sOk.
TEST_F(Pipeline2Test, UnregisterReportsAFailureOfEitherStep) {
  const struct {
    const char* name;
    uvo::result_t unbind;
    uvo::result_t unregister;
    uvo::result_t expected;
  } cases[] = {
      {"unbind fails", uvo::eNotFound, uvo::sOk, uvo::eNotFound},
      {"unregistration fails", uvo::sOk, uvo::eAccessDenied, uvo::eAccessDenied},
      {"both fail: the registration's code", uvo::eNotFound, uvo::eAccessDenied, uvo::eAccessDenied},
      {"positive answers are success", uvo::sFalse, uvo::sFalse, uvo::sOk},
  };
  for (Kind kind : kKinds) {
    for (const auto& k : cases) {
      SCOPED_TRACE(testing::Message() << Name(kind) << ": " << k.name);
      // Both results stay set from row to row, so each row sets both, even when one is plain
      // success.
      binding_->SetUnbindResult(k.unbind);
      filters_->SetResult(UnregisterOp(kind), k.unregister);
      binding_->log()->Clear();
      EXPECT_EQ(Unregister(kind, (std::uint64_t{5} << 32) | 3), k.expected);
      // Both steps are made whatever the other answered.
      EXPECT_EQ(binding_->log()->entries(), Strings{"Unbind 5"});
      EXPECT_EQ(filters_->calls().back().op, UnregisterOp(kind));
    }
  }
}

// The binding comes first, as its id is needed for the proxy; when it is refused, the filters are
// never called and there is nothing to undo.
TEST_F(Pipeline2Test, RefusedBindingRegistersNothing) {
  binding_->RefuseBind(uvo::eAccessDenied);
  for (Kind kind : kKinds) {
    SCOPED_TRACE(Name(kind));
    tracer_->Clear();
    // A value no registration here would give, to show that a failed call leaves the caller's
    // cookie untouched.
    std::uint64_t cookie = 99;
    EXPECT_EQ(Register(kind, kBinding, &cookie), uvo::eAccessDenied);
    EXPECT_EQ(cookie, 99u);
    EXPECT_TRUE(filters_->calls().empty());
    const Strings errors = Traces(uvo::kTraceError);
    ASSERT_EQ(errors.size(), 1u);
    // The position is the same for all three kinds, unlike the refused registrations in the next
    // test, so the binding is made in one shared place. The number is part of the expected text
    // and has to follow that place if it moves.
    EXPECT_NE(errors[0].find("pipeline/source/component/pipeline_2(71)"), std::string::npos) << errors[0];
    // The one object above the baseline is the pipeline itself.
    EXPECT_EQ(uvo::detail::module_object_count(), baseline_ + 1);
  }
}

TEST_F(Pipeline2Test, RefusedRegistrationUndoesTheBinding) {
  // Indexed by Kind, as each registration method reports from its own place: a refused linked
  // registration must name pipeline_2(199).
  const std::int32_t kLines[] = {131, 162, 199};
  for (Kind kind : kKinds) {
    SCOPED_TRACE(Name(kind));
    tracer_->Clear();
    binding_->log()->Clear();
    // Fixes the id for this round, so that the log must show the same 5 bound and then released.
    binding_->QueueIds({5});
    filters_->SetResult(RegisterOp(kind), uvo::eAccessDenied);
    std::uint64_t cookie = 99;
    EXPECT_EQ(Register(kind, kBinding, &cookie), uvo::eAccessDenied);
    EXPECT_EQ(cookie, 99u);
    // The order matters: the binding already exists when the registration is refused, so it has to
    // be taken back before the error reaches the caller. Otherwise it would stay active with no
    // cookie to release it by.
    EXPECT_EQ(binding_->log()->entries(), (Strings{"Bind 5", "Unbind 5"}));
    const Strings errors = Traces(uvo::kTraceError);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("pipeline_2(" + std::to_string(kLines[int(kind)]) + ")"), std::string::npos) << errors[0];
    // The "Bind SSL filter" message belongs to a completed registration, so a refused one leaves
    // just the error.
    EXPECT_TRUE(Traces(uvo::kTraceInfo).empty());
    // No proxy is left behind.
    EXPECT_EQ(uvo::detail::module_object_count(), baseline_ + 1);

    // Without a binding there is nothing to undo.
    binding_->log()->Clear();
    // The refusal set above is still in force, so this call fails at the same step but has no
    // binding to release.
    EXPECT_EQ(Register(kind, kNoBinding, &cookie), uvo::eAccessDenied);
    EXPECT_TRUE(binding_->log()->entries().empty());
  }
}

TEST_F(Pipeline2Test, NullFactoriesAreRefusedBeforeAnyBinding) {
  // The flags say which factory is given. A single kind gets null on its own side, while the
  // linked kind is tried with each side missing in turn, since it needs both.
  struct Case {
    Kind kind;
    bool request;
    bool response;
  } cases[] = {{Kind::kRequest, false, true},
               {Kind::kResponse, true, false},
               {Kind::kLinked, false, true},
               {Kind::kLinked, true, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << Name(k.kind) << k.request << k.response);
    std::uint64_t cookie = 99;
    // The binding is switched on deliberately: if the factories were checked after it, a "Bind"
    // entry would appear in the log.
    EXPECT_EQ(Register(k.kind, kBinding, &cookie, k.request ? factory_.get() : nullptr,
                       k.response ? factory_.get() : nullptr),
              uvo::eInvalidArgument);
    EXPECT_EQ(cookie, 99u);
    EXPECT_TRUE(binding_->log()->entries().empty());
    EXPECT_TRUE(filters_->calls().empty());
    // With one linked factory present, a proxy for that side could have been made before the
    // refusal; the count shows that none remains.
    EXPECT_EQ(uvo::detail::module_object_count(), baseline_ + 1);
  }
}

}  // namespace
