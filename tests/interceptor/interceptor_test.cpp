/*
 * Drives http::CreateInterceptor against a scripted host and checks what the interceptor
 * registers, starts, holds and hands out, and that nothing remains once it is released or its
 * creation fails. The fixture puts its fakes into a service registry, Create() passes that
 * registry's parameters to the factory, and the resulting object or exception comes back as a
 * Created. The registration and start/stop fakes share one call log, so its entries prove the
 * order across both services. Leaks show as differences in reference counts, live scopes or the
 * module's object count. Scripted answers must be set before the call that is to meet them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "component/traffic_processing/protocollers/http/pipeline/component/class_factories.h"
#include "component/traffic_processing/protocollers/http/pipeline/component/host_services.h"
#include "component/traffic_processing/protocollers/http/pipeline/component/pipeline_interfaces.h"
#include "component/uvo/rtl/error_handling/exception.h"
#include "testhost/passed_on_service.h"
#include "testhost/pipeline_filters.h"
#include "testhost/service_registry.h"
#include "testhost/start_stop.h"
#include "testhost/tcp_filter_registration.h"
#include "testhost/tracer.h"

namespace {

namespace http = traffic_processing::protocollers::http;
namespace pl = traffic_processing::protocollers::http::pipeline;
namespace tm = traffic_processing::traffic_monitor;

using Strings = std::vector<std::string>;

// Outcome of one creation attempt: on success the object is set and code stays sOk; on failure the
// object stays empty and the other fields hold what the exception carried.
struct Created {
  uvo::result_t code = uvo::sOk;
  std::string file;
  std::int32_t line = 0;
  uvo::ref_ptr<uvo::IObject> object;
};

// A host with every service the Interceptor fetches; the registration and start/stop services
// write to one log.
class InterceptorTest : public ::testing::Test {
 protected:
  // The body runs after all member initializers, so every fake exists here although registry_ is
  // declared before most of them.
  InterceptorTest() { RegisterServices(*registry_); }

  // Takes the registry as a parameter so that a test can fill a fresh one with the same fakes and
  // then spoil a single entry.
  void RegisterServices(testhost::ServiceRegistryImpl& registry) {
    registry.Register<pl::IInterceptorReservedService>(reserved_.get());
    registry.Register<pl::ITcpFilterRegistration>(registration_.get());
    registry.Register<pl::IStartStop>(start_stop_.get());
    registry.Register<pl::IPipelineFilters2>(filters2_.get());
    registry.Register<pl::IPipelineFilters>(filters_.get());
    registry.Register<uvo::ITracer>(tracer_.get());
  }

  // Turns the factory's exception into plain values, so a test compares code and throw position
  // instead of catching. An exception of a type other than uvo::exception passes through and fails
  // the test.
  Created Create() {
    Created c;
    uvo::IObject* out = nullptr;
    try {
      http::CreateInterceptor(&out, registry_->Params());
      // The factory hands over a reference of its own; adopting it adds none, so resetting
      // c.object gives up the creator's only reference.
      c.object = uvo::ref_ptr<uvo::IObject>::adopt(out);
    } catch (const uvo::exception& e) {
      c.code = e.result();
      c.file = e.file();
      c.line = e.line();
      // A factory that throws must not have stored a pointer: nobody would adopt it, and the
      // object would leak.
      EXPECT_EQ(out, nullptr);
    }
    return c;
  }

  Strings Traces(std::uint32_t level) const { return tracer_->texts(level); }

  // Adopts the reference that QueryInterface added. The cast from void* is valid only for the very
  // interface asked for, hence I::iid and I* go together. A failed query is reported without
  // ending the test, and the result is then empty if p was left null.
  template <class I>
  static uvo::ref_ptr<I> Query(uvo::IObject* object) {
    void* p = nullptr;
    EXPECT_EQ(object->QueryInterface(I::iid, &p), uvo::sOk);
    return uvo::ref_ptr<I>::adopt(static_cast<I*>(p));
  }

  // Must stay declared before registration_ and start_stop_, whose initializers copy this pointer.
  std::shared_ptr<testhost::CallLog> log_ = std::make_shared<testhost::CallLog>();
  uvo::ref_ptr<testhost::ServiceRegistry> registry_ = testhost::make<testhost::ServiceRegistryImpl>();
  uvo::ref_ptr<testhost::Tracer> tracer_ = testhost::make<testhost::TracerImpl>();
  uvo::ref_ptr<testhost::PassedOnService<pl::IInterceptorReservedService>> reserved_ =
      testhost::make<testhost::PassedOnServiceImpl<pl::IInterceptorReservedService>>();
  uvo::ref_ptr<testhost::TcpFilterRegistration> registration_ =
      testhost::make<testhost::TcpFilterRegistrationImpl>(log_);
  uvo::ref_ptr<testhost::StartStop> start_stop_ = testhost::make<testhost::StartStopImpl>(log_);
  uvo::ref_ptr<testhost::PipelineFilters> filters_ = testhost::PipelineFilters::Create();
  uvo::ref_ptr<testhost::PipelineFilters2> filters2_ = testhost::PipelineFilters2::Create();
  // Count of module objects before the test body runs; tests compare against it instead of zero,
  // so objects already alive do not matter.
  const std::uint32_t baseline_ = uvo::detail::module_object_count();
};

TEST_F(InterceptorTest, RegistersAndStartsForItsLifetime) {
  // A cookie other than the usual 1 shows that the value given out by Register is the one passed
  // back on Unregister.
  registration_->SetNextCookie(7);
  // Counts are taken before creation, so the checks at the end reveal any reference the
  // interceptor or the registration kept.
  const std::uint32_t filter_refs = filters_->refs();
  const std::uint32_t reserved_refs = reserved_->refs();

  Created c = Create();
  ASSERT_EQ(c.code, uvo::sOk);
  EXPECT_EQ(uvo::detail::module_object_count(), baseline_ + 1);
  EXPECT_EQ(log_->entries(), (Strings{"CreateScope", "Register 7", "Start"}));
  EXPECT_TRUE(start_stop_->running());
  EXPECT_EQ(reserved_->refs(), reserved_refs + 1);  // held, though not used

  // The Pipeline's own detector factory, under the HTTP key.
  {
    const auto records = registration_->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].key.kind, 0x6887F24Eu);
    EXPECT_EQ(records[0].key.priority, 100u);
  }
  EXPECT_EQ(registration_->detector_factory().get(), static_cast<tm::IProtocolDetectorFactory*>(filters_.get()));
  EXPECT_EQ(Traces(uvo::kTraceInfo), (Strings{"HTTP Interceptor started"}));

  c.object.reset();
  // Teardown reverses the setup: processing stops before the filter is unregistered, and the scope
  // that held the registration goes last.
  EXPECT_EQ(log_->entries(), (Strings{"CreateScope", "Register 7", "Start", "Stop", "Unregister 7", "ReleaseScope"}));
  EXPECT_EQ(Traces(uvo::kTraceInfo), (Strings{"HTTP Interceptor started", "HTTP Interceptor stopped"}));
  EXPECT_EQ(uvo::detail::module_object_count(), baseline_);
  EXPECT_EQ(registration_->scopes_alive(), 0);
  EXPECT_EQ(filters_->refs(), filter_refs);
  EXPECT_EQ(reserved_->refs(), reserved_refs);
  EXPECT_EQ(tracer_->refs(), 2u);  // the test's and the registry's
}

// Neither result changes the course: a failed Start still yields an interceptor, Stop is still
// called for it, and a failed Stop does not keep the registration from being undone.
TEST_F(InterceptorTest, FailingStartAndStopAreIgnored) {
  start_stop_->SetStartResult(uvo::eUnexpected);
  start_stop_->SetStopResult(uvo::eUnexpected);
  Created c = Create();
  ASSERT_EQ(c.code, uvo::sOk);
  c.object.reset();
  EXPECT_EQ(log_->entries(), (Strings{"CreateScope", "Register 1", "Start", "Stop", "Unregister 1", "ReleaseScope"}));
  EXPECT_EQ(uvo::detail::module_object_count(), baseline_);
}

TEST_F(InterceptorTest, MissingServiceFailsWithTheLocatorsCodeBeforeAnyScope) {
  // The same six services that RegisterServices provides; a newly required service belongs in both
  // lists. With two answers each, this makes twelve creations.
  const uvo::iid_t ids[] = {pl::IInterceptorReservedService::iid, pl::ITcpFilterRegistration::iid, pl::IStartStop::iid,
                            pl::IPipelineFilters2::iid,           pl::IPipelineFilters::iid,       uvo::ITracer::iid};
  struct Answer {
    uvo::result_t locator;
    uvo::result_t expected;
  };
  // A success without an interface is no success either.
  const Answer answers[] = {{uvo::eAccessDenied, uvo::eAccessDenied}, {uvo::sOk, uvo::eNotFound}};
  for (uvo::iid_t id : ids) {
    for (const Answer& a : answers) {
      SCOPED_TRACE(testing::Message() << std::hex << id << " answered " << a.locator);
      // A fresh registry per round, so that only the service under test is missing and the
      // previous round's answer does not linger.
      auto registry = testhost::make<testhost::ServiceRegistryImpl>();
      RegisterServices(*registry);
      registry->AnswerWithoutInterface(id, a.locator);
      // Create() reads registry_, so the spoiled registry has to take its place.
      registry_ = registry;

      Created c = Create();
      EXPECT_EQ(c.code, a.expected);
      EXPECT_FALSE(c.object);
      // registration_ is shared by all rounds, so zero here also covers every earlier one.
      EXPECT_EQ(registration_->scopes_created(), 0);
      EXPECT_TRUE(log_->entries().empty());
      EXPECT_EQ(uvo::detail::module_object_count(), baseline_);
    }
  }
}

TEST_F(InterceptorTest, FailedCreationLeavesNothingRegisteredOrAlive) {
  // The script prepares the fakes before creation; code, file and line tell which check threw, and
  // log is the exact list of host calls made until then.
  struct Case {
    const char* name;
    std::function<void(testhost::TcpFilterRegistrationImpl&, testhost::PipelineFilters&)> script;
    uvo::result_t code;
    std::string file;
    std::int32_t line;
    Strings log;
  };
  const std::string kInterceptorFile =
      "component/traffic_processing/protocollers/http/pipeline/source/component/interceptor";
  // The first three cases fail at the same place with an empty log, as the detector factory is
  // queried before a scope is requested. A query's error code passes through, while a success
  // without a pointer becomes eNoInterface; a scope success without a scope becomes eNotFound
  // instead.
  const Case cases[] = {
      {"detector factory not offered",
       [](auto&, auto& filters) { filters.AnswerDetectorFactory(false); },
       uvo::eNoInterface,
       kInterceptorFile,
       52,
       {}},
      {"detector factory query fails",
       [](auto&, auto& filters) { filters.ScriptQuery(tm::IProtocolDetectorFactory::iid, uvo::eAccessDenied); },
       uvo::eAccessDenied,
       kInterceptorFile,
       52,
       {}},
      {"detector factory query succeeds without one",
       [](auto&, auto& filters) { filters.ScriptQuery(tm::IProtocolDetectorFactory::iid, uvo::sOk); },
       uvo::eNoInterface,
       kInterceptorFile,
       52,
       {}},
      {"scope refused",
       [](auto& registration, auto&) { registration.RefuseScope(uvo::eAccessDenied); },
       uvo::eAccessDenied,
       "traffic_processing/traffic_monitor/scoped_tcp_filter_registrator",
       29,
       {"CreateScope refused"}},
      {"scope success without a scope",
       [](auto& registration, auto&) { registration.ScopeWithoutObject(true); },
       uvo::eNotFound,
       "traffic_processing/traffic_monitor/scoped_tcp_filter_registrator",
       29,
       {"CreateScope"}},
      // The scope is released without an Unregister.
      {"registration refused",
       [](auto& registration, auto&) { registration.RefuseRegister(uvo::eAccessDenied); },
       uvo::eAccessDenied,
       "traffic_processing/helpers/scoped_interface_registrator",
       31,
       {"CreateScope", "Register refused", "ReleaseScope"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    log_->Clear();
    // Scripted refusals stay with a fake, so each case gets new ones and registers them again in
    // the shared registry. The log is carried over and therefore cleared first.
    registration_ = testhost::make<testhost::TcpFilterRegistrationImpl>(log_);
    registry_->Register<pl::ITcpFilterRegistration>(registration_.get());
    filters_ = testhost::PipelineFilters::Create();
    registry_->Register<pl::IPipelineFilters>(filters_.get());
    k.script(*registration_, *filters_);
    // Taken after the registry has its reference, so an equal count later means the failed
    // creation kept none.
    const std::uint32_t filter_refs = filters_->refs();

    Created c = Create();
    EXPECT_EQ(c.code, k.code);
    // The expected position is that of the throw in the sources, so moving the throwing statement
    // there means updating the table.
    EXPECT_EQ(c.file, k.file);
    EXPECT_EQ(c.line, k.line);
    EXPECT_EQ(log_->entries(), k.log);
    EXPECT_FALSE(registration_->detector_factory());
    EXPECT_EQ(registration_->scopes_alive(), 0);
    EXPECT_EQ(start_stop_->starts(), 0);
    EXPECT_EQ(filters_->refs(), filter_refs);
    EXPECT_EQ(uvo::detail::module_object_count(), baseline_);
  }
}

TEST_F(InterceptorTest, HandsOutThePipelinesWithAReference) {
  Created c = Create();
  ASSERT_EQ(c.code, uvo::sOk);
  auto interceptor = Query<http::IInterceptor>(c.object.get());
  auto interceptor2 = Query<http::IInterceptor2>(c.object.get());

  // Read after creation and both queries, so the references the interceptor itself holds are
  // already included and only the getter's shows.
  const std::uint32_t refs = filters_->refs();
  pl::IPipelineFilters* filters = nullptr;
  ASSERT_EQ(interceptor->GetPipelineFilters(&filters), uvo::sOk);
  EXPECT_EQ(filters, static_cast<pl::IPipelineFilters*>(filters_.get()));
  EXPECT_EQ(filters_->refs(), refs + 1);
  filters->Release();
  EXPECT_EQ(filters_->refs(), refs);

  const std::uint32_t refs2 = filters2_->refs();
  pl::IPipelineFilters2* filters2 = nullptr;
  ASSERT_EQ(interceptor->GetPipelineFilters2(&filters2), uvo::sOk);
  EXPECT_EQ(filters2, static_cast<pl::IPipelineFilters2*>(filters2_.get()));
  filters2->Release();
  // Cleared so that the next comparison cannot pass on the pointer left by the first getter.
  filters2 = nullptr;
  ASSERT_EQ(interceptor2->GetPipelineFilters2(&filters2), uvo::sOk);
  EXPECT_EQ(filters2, static_cast<pl::IPipelineFilters2*>(filters2_.get()));
  // One above the start after two calls and one release: each getter added exactly one reference.
  EXPECT_EQ(filters2_->refs(), refs2 + 1);
  filters2->Release();
  EXPECT_EQ(filters2_->refs(), refs2);
}

TEST_F(InterceptorTest, AFailedQueryOfAPipelineIsReported) {
  Created c = Create();
  ASSERT_EQ(c.code, uvo::sOk);
  auto interceptor = Query<http::IInterceptor>(c.object.get());
  auto interceptor2 = Query<http::IInterceptor2>(c.object.get());

  const struct {
    uvo::result_t answer;
    uvo::result_t expected;
  } cases[] = {{uvo::eAccessDenied, uvo::eAccessDenied}, {uvo::sOk, uvo::eNoInterface}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.answer);
    // Scripted only after creation, which needs working services. That the answers take effect
    // shows that the getters query the pipelines on each call.
    filters_->ScriptQuery(pl::IPipelineFilters::iid, k.answer);
    filters2_->ScriptQuery(pl::IPipelineFilters2::iid, k.answer);
    // A non-null start value, never dereferenced, proves that a failing getter writes null itself;
    // starting from null would hide a getter that leaves its output untouched.
    auto* filters = reinterpret_cast<pl::IPipelineFilters*>(std::uintptr_t{0xDEAD});
    EXPECT_EQ(interceptor->GetPipelineFilters(&filters), k.expected);
    EXPECT_EQ(filters, nullptr);
    auto* filters2 = reinterpret_cast<pl::IPipelineFilters2*>(std::uintptr_t{0xDEAD});
    EXPECT_EQ(interceptor->GetPipelineFilters2(&filters2), k.expected);
    EXPECT_EQ(filters2, nullptr);
    filters2 = reinterpret_cast<pl::IPipelineFilters2*>(std::uintptr_t{0xDEAD});
    EXPECT_EQ(interceptor2->GetPipelineFilters2(&filters2), k.expected);
    EXPECT_EQ(filters2, nullptr);
  }
}

}  // namespace
