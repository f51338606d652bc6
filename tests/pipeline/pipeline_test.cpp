/*
 * Creates Pipelines directly from a registry of test services and checks what they take, share,
 * publish and give back. Creation looks up the services, reads one configuration flag and builds
 * two settings records and two service bundles, which each new detector then shares. SetSettings
 * replaces the records while the bundles stay, so older detectors keep what they were given.
 * Reference counts, shared use counts and the module's object count serve throughout as evidence
 * of ownership. Failure cases compare these counts with a baseline taken just before the call, and
 * often repeat a call to show that no lock was left held.
 */
#include "component/traffic_processing/protocollers/http/pipeline/component/pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "component/traffic_processing/protocollers/http/pipeline/component/class_factories.h"
#include "component/uvo/rtl/error_handling/exception.h"
#include "testhost/allocator.h"
#include "testhost/connection_info.h"
#include "testhost/pipeline_services.h"
#include "testhost/service_registry.h"

namespace {

namespace pl = traffic_processing::protocollers::http::pipeline;
namespace tm = traffic_processing::traffic_monitor;

using uvo::detail::module_object_count;

pl::PipelineSettings Defaults() { return pl::DefaultPipelineSettings(); }

// The reference counts of every service, to see that a failed creation gave back all it took.
std::vector<std::uint32_t> Refs(const testhost::PipelineServices& s) {
  // The position of a service carries no meaning; two snapshots are simply compared element by
  // element, so a single leaked or over-released reference makes them differ.
  return {s.auth_failure_counter->refs(),
          s.charset_converters->refs(),
          s.auto_exclusion_provider->refs(),
          s.auto_exclusion->refs(),
          s.web_socket_skip->refs(),
          s.hold_veto->refs(),
          s.stream_skip->refs(),
          s.filter_info_provider->refs(),
          s.configuration->refs(),
          s.web_statistics->refs(),
          s.url_technical2->refs(),
          s.url_formatter->refs(),
          s.trusted_urls->refs(),
          s.tcp_listener_factory_provider->refs(),
          s.tcp_listener_factory->refs(),
          s.tunnel_detector_factory_provider->refs(),
          s.tunnel_detector_factory->refs(),
          s.environment->refs(),
          s.statistics_allocator->refs(),
          s.http1_reserved->refs(),
          s.clock->refs(),
          s.error_statistics->refs(),
          s.tracer->refs()};
}

std::vector<std::string> Texts(const testhost::Tracer& tracer, std::uint32_t level) { return tracer.texts(level); }

// Searching backwards from position 0 can only match at the start, so this tests for a prefix and
// does not scan the text.
bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// Copies the names into plain strings, so that a comparison looks at the text alone and not at the
// allocator behind it.
std::vector<std::string> Codings(const pl::DataSessionSettings& d) {
  std::vector<std::string> out;
  for (const auto& c : d.codings) out.emplace_back(c.view());
  return out;
}

// A Pipeline over `registry`'s services with `settings`, adopted.
uvo::ref_ptr<uvo::IObject> CreateOver(testhost::ServiceRegistryImpl& registry, const pl::PipelineSettings& settings,
                                      bool with_provider = false) {
  // The parameters only point at the caller's settings, which must stay alive for the call. An
  // exception from CreatePipeline passes through to the test; otherwise the one reference handed
  // out is adopted.
  uvo::ObjectCreationParameters params = registry.Params(with_provider);
  params.settings = &settings;
  uvo::IObject* out = nullptr;
  pl::CreatePipeline(&out, params);
  return uvo::ref_ptr<uvo::IObject>::adopt(out);
}

// One object serves as both request and response factory, which lets linked filters be registered
// with the same pointer twice. It declines to make a filter by returning sFalse with a null
// pointer; the tests here only need it to be registered.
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

// Holds one set of services, a registry that serves them, default settings and a connection. Tests
// that change a service must register the set again, or the registry goes on handing out the
// earlier one.
class PipelineTest : public ::testing::Test {
 protected:
  // Members are initialised before the constructor body runs, so registry_ already exists here
  // although it is declared below.
  PipelineTest() { services_.Register(*registry_); }

  uvo::ref_ptr<uvo::IObject> Create() { return CreateOver(*registry_, settings_); }

  template <class I>
  static uvo::ref_ptr<I> Query(uvo::IObject* object) {
    // The query writes an already counted reference straight into the smart pointer. On failure
    // the expectation is recorded and the test goes on with whatever the pointer then holds.
    uvo::ref_ptr<I> out;
    EXPECT_EQ(object->QueryInterface(I::iid, out.put_void()), uvo::sOk);
    return out;
  }

  // Reaches the implementation behind the interface. The temporary reference ends with the
  // statement, so the result is valid only while the caller holds the object, and the downcast is
  // right only for an object that really is a Pipeline.
  static pl::Pipeline& Of(uvo::IObject* object) {
    return static_cast<pl::Pipeline&>(*Query<pl::IPipelineFilters>(object));
  }

  // Makes a detector for the fixture's connection. The new object arrives with one reference,
  // which the returned pointer takes over.
  uvo::ref_ptr<tm::IProtocolDetector> Detect(uvo::IObject* pipeline) {
    tm::IProtocolDetector* out = nullptr;
    EXPECT_EQ(Query<tm::IProtocolDetectorFactory>(pipeline)->CreateProtocolDetector(connection_.get(), &out), uvo::sOk);
    return uvo::ref_ptr<tm::IProtocolDetector>::adopt(out);
  }

  testhost::PipelineServices services_;
  uvo::ref_ptr<testhost::ServiceRegistry> registry_ = testhost::make<testhost::ServiceRegistryImpl>();
  pl::PipelineSettings settings_ = Defaults();
  uvo::ref_ptr<testhost::ConnectionInfo> connection_ = testhost::make<testhost::ConnectionInfoImpl>();
};

// Refuses one service per round and expects creation to stop exactly there. With i = 0 the locator
// is called once, with i = 4 five times, and in each round all counts return to their baseline.
TEST(PipelineCreation, StopsAtEachMissingServiceInLookupOrderAndKeepsNothing) {
  // The registry's own code has to arrive in the exception unchanged, so the test picks a specific
  // one and looks for it.
  constexpr uvo::result_t kRefused = uvo::eAccessDenied;
  const auto& order = testhost::PipelineServices::kLookupOrder;
  for (std::size_t i = 0; i < order.size(); ++i) {
    SCOPED_TRACE(i);
    testhost::PipelineServices services;
    auto registry = testhost::make<testhost::ServiceRegistryImpl>();
    services.Register(*registry);
    registry->AnswerWithoutInterface(order[i], kRefused);
    pl::PipelineSettings settings = Defaults();
    uvo::ObjectCreationParameters params = registry->Params();
    params.settings = &settings;
    // Taken after Register, so that the references held by the registry are part of the baseline.
    const auto refs = Refs(services);
    const auto live = module_object_count();

    uvo::IObject* out = nullptr;
    uvo::result_t code = uvo::sOk;
    try {
      pl::CreatePipeline(&out, params);
    } catch (const uvo::GetInterfaceException& e) {
      // Stays sOk if nothing is thrown, so a creation that wrongly succeeds fails the comparison
      // below as well.
      code = e.result();
    }
    EXPECT_EQ(code, kRefused);
    // The services before the missing one were asked, none after it.
    EXPECT_EQ(registry->locator_calls(), i + 1);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(module_object_count(), live);
    EXPECT_EQ(Refs(services), refs);
    // The configuration is read only after every lookup has succeeded: even when the last service
    // is the one refused, no key has been asked.
    EXPECT_TRUE(services.configuration->keys_asked().empty());
  }
}

// When a provider is supplied it answers all twenty lookups, and the locator is not called as a
// fallback for any of them.
TEST_F(PipelineTest, TakesServicesFromTheFastProviderFirst) {
  auto pipeline = CreateOver(*registry_, settings_, /*with_provider=*/true);
  EXPECT_EQ(registry_->provider_calls(), 20u);
  EXPECT_EQ(registry_->locator_calls(), 0u);
}

// The same mistake is reported in two ways: creation throws, while SetSettings, called through an
// interface, returns the code and writes a trace record.
TEST_F(PipelineTest, NullSettingsAreRefusedAtCreationAndInSetSettings) {
  uvo::ObjectCreationParameters params = registry_->Params();
  const auto refs = Refs(services_);
  const auto live = module_object_count();
  uvo::IObject* out = nullptr;
  uvo::result_t code = uvo::sOk;
  try {
    pl::CreatePipeline(&out, params);
  } catch (const uvo::exception& e) {
    code = e.result();
  }
  EXPECT_EQ(code, uvo::eInvalidArgument);
  EXPECT_EQ(out, nullptr);
  // The settings are checked before the first lookup, so there is nothing to give back.
  EXPECT_EQ(registry_->locator_calls(), 0u);
  EXPECT_EQ(module_object_count(), live);
  EXPECT_EQ(Refs(services_), refs);

  auto pipeline = Create();
  auto& p = Of(pipeline.get());
  const auto http1 = p.http1_settings();
  const auto http2 = p.http2_settings();
  EXPECT_EQ(Query<pl::ISettings>(pipeline.get())->SetSettings(nullptr), uvo::eInvalidArgument);
  // The same record objects are still published, not equal copies: the comparison is of pointers.
  EXPECT_EQ(p.http1_settings(), http1);
  EXPECT_EQ(p.http2_settings(), http2);
  // Exactly one error record, which starts with the name of the operation. The refused creation
  // earlier in the test therefore left none in this tracer.
  const auto errors = Texts(*services_.tracer, uvo::kTraceError);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(StartsWith(errors[0], "SetSettings ")) << errors[0];
}

// Checks the default values in both records, then shows by use counts that a detector shares the
// records and bundles and does not copy them.
TEST_F(PipelineTest, DefaultsReachWhatEveryDetectorReceives) {
  const auto live = module_object_count();
  auto pipeline = Create();
  // Only the Pipeline itself adds to the module's object count; the records, bundles and managers
  // it builds do not.
  EXPECT_EQ(module_object_count(), live + 1);
  auto& p = Of(pipeline.get());
  const auto http1 = p.http1_settings();
  const auto http2 = p.http2_settings();
  EXPECT_EQ(http1->request_errors, 0);
  EXPECT_EQ(http1->response_errors, 1);
  for (const pl::DataSessionSettings* d : {&http1->data_session, &http2->data_session}) {
    EXPECT_EQ(d->hold_time_limit, 1000u);
    EXPECT_EQ(d->hold_size_limit, 16777216u);
    EXPECT_EQ(d->decoder_factor_limit, 129u);
    EXPECT_EQ(d->accept_encoding_mode, 1u);
    EXPECT_TRUE(d->codings.empty());
    EXPECT_FALSE(d->content_conversion_statistics);
  }

  // A detector holds exactly these records and bundles.
  const auto services1 = p.http1_services();
  const auto services2 = p.http2_services();
  // Read once all four local pointers exist, so their own shares are already included. The
  // detector must then add exactly one to each count.
  const long counts[] = {http1.use_count(), http2.use_count(), services1.use_count(), services2.use_count()};
  auto detector = Detect(pipeline.get());
  ASSERT_TRUE(detector);
  EXPECT_EQ(http1.use_count(), counts[0] + 1);
  EXPECT_EQ(http2.use_count(), counts[1] + 1);
  EXPECT_EQ(services1.use_count(), counts[2] + 1);
  EXPECT_EQ(services2.use_count(), counts[3] + 1);
}

// The flag is true only for value true and found true. A value of true marked as not found gives
// false, and so does a key the store does not know.
TEST_F(PipelineTest, StatisticsFlagIsTheValueOnlyWhenFound) {
  struct Case {
    std::optional<pl::ConfigurationBool> answer;
    bool flag;
  };
  const Case cases[] = {
      {pl::ConfigurationBool{true, true}, true},
      {pl::ConfigurationBool{true, false}, false},
      {pl::ConfigurationBool{false, true}, false},
      {std::nullopt, false},
  };
  const std::string key = "component.tp.protocollers.http.pipeline.ap_statistics_for_failure_to_convert_content";
  // Pins the length of the key, since a key is matched by its exact bytes and a slip in this long
  // literal would make the cases fail for the wrong reason.
  ASSERT_EQ(key.size(), 84u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer ? (std::to_string(c.answer->value) + "/" + std::to_string(c.answer->found)) : "absent");
    // A new store for each case starts with an empty list of asked keys. Registering again is what
    // makes the registry hand out this store and not the one from the case before.
    services_.configuration = testhost::make<testhost::ConfigurationStoreImpl>();
    if (c.answer) services_.configuration->Set(key, c.answer->value, c.answer->found);
    services_.Register(*registry_);
    auto pipeline = Create();
    auto& p = Of(pipeline.get());
    EXPECT_EQ(services_.configuration->keys_asked(), std::vector<std::string>{key});
    EXPECT_EQ(p.http1_settings()->data_session.content_conversion_statistics, c.flag);
    EXPECT_EQ(p.http2_settings()->data_session.content_conversion_statistics, c.flag);
    // Read once: new records keep the flag, the store is not asked again.
    pl::PipelineSettings changed = Defaults();
    ASSERT_EQ(Query<pl::ISettings>(pipeline.get())->SetSettings(&changed), uvo::sOk);
    EXPECT_EQ(p.http1_settings()->data_session.content_conversion_statistics, c.flag);
    EXPECT_EQ(p.http2_settings()->data_session.content_conversion_statistics, c.flag);
    EXPECT_EQ(services_.configuration->keys_asked().size(), 1u);
  }
}

// Settings are published as whole new records and never edited in place. The test keeps pointers
// to the old ones, changes the settings, destroys the host's record and then looks at both
// generations.
TEST_F(PipelineTest, SetSettingsPublishesNewRecordsAndLeavesTheOldOnesAlone) {
  auto pipeline = Create();
  auto& p = Of(pipeline.get());
  const auto old1 = p.http1_settings();
  const auto old2 = p.http2_settings();
  const auto services1 = p.http1_services();
  const auto services2 = p.http2_services();
  auto early = Detect(pipeline.get());
  // Includes the shares of this test, the Pipeline and the early detector. After the change only
  // the Pipeline's share is gone, hence the minus one below.
  const long early_count = old1.use_count();

  auto allocator = testhost::make<testhost::CountingAllocatorImpl>();
  const uvo::abi_v1_allocator host_alloc(allocator.get());
  std::optional<pl::PipelineSettings> host;
  // Held in an optional so that the record can be destroyed in the middle of the test, while the
  // allocator that served it lives on.
  host.emplace(pl::PipelineSettings{1, 0, 20, 30, 40, 2, uvo::types::vector_t<uvo::types::string_t>(host_alloc)});
  // One long and one short name, so that the copy is tried with text that needs a block of its own
  // as well as with text of two characters.
  host->codings.emplace_back(uvo::types::string_t("gzip-with-a-long-name", host_alloc));
  host->codings.emplace_back(uvo::types::string_t("br", host_alloc));
  ASSERT_EQ(Query<pl::ISettings>(pipeline.get())->SetSettings(&*host), uvo::sOk);
  host.reset();  // the host frees its record; the copies must not depend on it

  const auto new1 = p.http1_settings();
  const auto new2 = p.http2_settings();
  // Compares identity: new objects must have been made, whatever their content.
  EXPECT_NE(new1, old1);
  EXPECT_NE(new2, old2);
  EXPECT_EQ(new1->request_errors, 1);
  EXPECT_EQ(new1->response_errors, 0);
  for (const pl::DataSessionSettings* d : {&new1->data_session, &new2->data_session}) {
    EXPECT_EQ(d->hold_time_limit, 20u);
    EXPECT_EQ(d->hold_size_limit, 30u);
    EXPECT_EQ(d->decoder_factor_limit, 40u);
    EXPECT_EQ(d->accept_encoding_mode, 2u);
    EXPECT_EQ(Codings(*d), (std::vector<std::string>{"gzip-with-a-long-name", "br"}));
    // The copies keep the host's allocator, each with its own reference.
    EXPECT_EQ(d->codings.get_allocator().get(), allocator.get());
    EXPECT_EQ(d->codings[0].get_allocator().get(), allocator.get());
  }
  // The HTTP/1 and HTTP/2 records each have their own list storage, so neither depends on the
  // lifetime of the other.
  EXPECT_NE(new1->data_session.codings.data(), new2->data_session.codings.data());
  // The host's record is already gone, so the blocks still alive belong to the copies. The
  // allocator has to outlive the records for the same reason.
  EXPECT_GT(allocator->live_blocks(), 0u);

  // What was handed out before stays as it was.
  EXPECT_EQ(old1->response_errors, 1);
  EXPECT_EQ(old1->data_session.hold_time_limit, 1000u);
  EXPECT_TRUE(old2->data_session.codings.empty());
  EXPECT_EQ(old1.use_count(), early_count - 1);  // the Pipeline let go, the early detector did not

  // Later detectors get the new records and the same bundles.
  const long new_count = new1.use_count();
  auto late = Detect(pipeline.get());
  // The late detector shares the new record, while the bundles compared next are the same objects
  // as before the change.
  EXPECT_EQ(new1.use_count(), new_count + 1);
  EXPECT_EQ(p.http1_services(), services1);
  EXPECT_EQ(p.http2_services(), services2);
}

// Fails each of the four allocations in turn. Numbers 1 and 2 belong to the HTTP/1 record and 3
// and 4 to the HTTP/2 record, and HTTP/1 is published before HTTP/2 is copied. A failure at 3 or 4
// therefore leaves a new HTTP/1 record beside the old HTTP/2 one, although the call reports an
// error.
TEST_F(PipelineTest, SetSettingsReportsAFailedCopy) {
  // Each record copies the list's storage and then the one long string: two allocations.
  struct Case {
    std::size_t failing;  // counted from the first allocation of SetSettings
    bool http1_replaced;
  };
  for (const Case c : {Case{1, false}, Case{2, false}, Case{3, true}, Case{4, true}}) {
    SCOPED_TRACE(c.failing);
    auto pipeline = Create();
    auto& p = Of(pipeline.get());
    const auto old1 = p.http1_settings();
    const auto old2 = p.http2_settings();
    auto allocator = testhost::make<testhost::CountingAllocatorImpl>();
    pl::PipelineSettings host{
        0, 1, 5, 6, 7, 2, uvo::types::vector_t<uvo::types::string_t>(uvo::abi_v1_allocator(allocator.get()))};
    host.codings.emplace_back(
        uvo::types::string_t("a-coding-name-longer-than-inline", uvo::abi_v1_allocator(allocator.get())));
    // Building the host's record has already used the allocator, so the position is relative. Had
    // it made 2 allocations so far, failing = 3 would make the fifth one fail.
    allocator->FailAt(allocator->allocations() + c.failing);
    // The services are shared by all rounds, so records from the previous round must go before
    // exactly one error can be expected.
    services_.tracer->Clear();

    EXPECT_EQ(Query<pl::ISettings>(pipeline.get())->SetSettings(&host), uvo::eOutOfMemory);
    // Only this expectation depends on the case; the HTTP/2 record stays the old one in all four.
    EXPECT_EQ(p.http1_settings() != old1, c.http1_replaced);
    EXPECT_EQ(p.http2_settings(), old2);
    const auto errors = Texts(*services_.tracer, uvo::kTraceError);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(StartsWith(errors[0], "SetSettings ")) << errors[0];
    // The lock was given back.
    allocator->FailNever();
    // Needs the same exclusive lock as the failed call, so it would not come back if that call had
    // kept it. It also shows that a partly applied change can be completed by repeating it.
    EXPECT_EQ(Query<pl::ISettings>(pipeline.get())->SetSettings(&host), uvo::sOk);
  }
}

TEST_F(PipelineTest, SecondSettingsOperationIsNotImplemented) {
  auto pipeline = Create();
  auto& p = Of(pipeline.get());
  const auto http1 = p.http1_settings();
  // Filled with nines, a value the call would have to overwrite if it wrote any settings.
  pl::PipelineSettings out{9, 9, 9, 9, 9, 9, {}};
  EXPECT_EQ(Query<pl::ISettings>(pipeline.get())->GetSettings(&out), uvo::eNotImplemented);
  // Null gets the same answer as a real record, because the operation refuses before it looks at
  // its argument.
  EXPECT_EQ(Query<pl::ISettings>(pipeline.get())->GetSettings(nullptr), uvo::eNotImplemented);
  EXPECT_EQ(out.request_errors, 9);
  EXPECT_EQ(out.hold_time_limit, 9u);
  EXPECT_EQ(p.http1_settings(), http1);
}

// Each interface is a different base of Pipeline, so the raw pointers may differ. Casting each one
// down to Pipeline adjusts it, and only then can the addresses be compared.
TEST_F(PipelineTest, AnswersItsFourInterfacesOnOneObject) {
  auto pipeline = Create();
  pl::Pipeline* self = &Of(pipeline.get());
  EXPECT_EQ(static_cast<pl::Pipeline*>(Query<pl::IFilterInfoListAccess>(pipeline.get()).get()), self);
  EXPECT_EQ(static_cast<pl::Pipeline*>(Query<tm::IProtocolDetectorFactory>(pipeline.get()).get()), self);
  EXPECT_EQ(static_cast<pl::Pipeline*>(Query<pl::ISettings>(pipeline.get()).get()), self);
  auto root = Query<uvo::IObject>(pipeline.get());
  // IObject is the identity of an object: asking for it must give back the same pointer that
  // creation returned.
  EXPECT_EQ(root.get(), pipeline.get());
  void* other = nullptr;
  // Registration with a TLS binding is not part of this object, so the query for it must be
  // refused.
  EXPECT_EQ(pipeline->QueryInterface(pl::IPipelineFilters2::iid, &other), uvo::eNoInterface);
}

// The list access, both bundles and the registration calls must all lead to one manager, so a
// filter registered through the Pipeline is at once visible in the list the bundles hold.
TEST_F(PipelineTest, FilterOperationsGoStraightToTheOneFiltersManager) {
  auto pipeline = Create();
  auto& p = Of(pipeline.get());
  auto access = Query<pl::IFilterInfoListAccess>(pipeline.get());
  const auto list = access->GetFilterInfoList();
  EXPECT_EQ(access->GetFilterInfoList(), list);
  EXPECT_EQ(p.http1_services()->filters, list);
  EXPECT_EQ(p.http2_services()->filters, list);

  // Gives type 7 a name. The registered entry is expected to carry it, which shows that the
  // manager asked this provider and did not rely on the descriptor.
  services_.filter_info_provider->Set(7, "seven", 3);
  auto factory = testhost::make<FactoryImpl>();
  pl::FilterDescriptor d{};
  d.type = 7;
  auto filters = Query<pl::IPipelineFilters>(pipeline.get());

  std::uint32_t request = 0, response = 0, linked = 0;
  ASSERT_EQ(filters->RegisterRequestFilter(d, factory.get(), &request), uvo::sOk);
  ASSERT_EQ(filters->RegisterResponseFilter(d, factory.get(), &response), uvo::sOk);
  // A linked pair adds one entry to each list under a single id. With the two registrations before
  // it, both lists reach size 2, and the linked entry comes second.
  ASSERT_EQ(filters->RegisterLinkedFilters(d, factory.get(), d, factory.get(), &linked), uvo::sOk);
  ASSERT_EQ(list->GetRequestFilterList()->size(), 2u);
  ASSERT_EQ(list->GetResponseFilterList()->size(), 2u);
  EXPECT_EQ((*list->GetRequestFilterList())[0].id, request);
  EXPECT_EQ(std::string((*list->GetRequestFilterList())[0].name.view()), "seven");
  EXPECT_EQ((*list->GetResponseFilterList())[1].id, linked);

  // One call removes the linked entry from both lists; the two after it remove the single ones,
  // and both lists end up empty.
  EXPECT_EQ(filters->UnregisterLinkedFilters(linked), uvo::sOk);
  EXPECT_EQ(filters->UnregisterRequestFilter(request), uvo::sOk);
  EXPECT_EQ(filters->UnregisterResponseFilter(response), uvo::sOk);
  EXPECT_TRUE(list->GetRequestFilterList()->empty());
  EXPECT_TRUE(list->GetResponseFilterList()->empty());

  // Refusals come back unchanged.
  auto& manager = static_cast<pl::FiltersManager&>(*list);
  std::uint32_t id = 0;
  EXPECT_EQ(filters->RegisterRequestFilter(d, nullptr, &id), manager.RegisterRequestFilter(d, nullptr, &id));
  EXPECT_EQ(filters->RegisterRequestFilter(d, nullptr, &id), uvo::eInvalidArgument);
  EXPECT_EQ(filters->UnregisterRequestFilter(request), manager.UnregisterRequestFilter(request));
  EXPECT_EQ(filters->UnregisterLinkedFilters(linked), manager.UnregisterLinkedFilters(linked));
}

// Goes through both bundles field by field, since many of the fields are plain references and a
// mix-up between them would otherwise stay unnoticed until a call is made.
TEST_F(PipelineTest, BundlesHoldTheServicesInTheirOrder) {
  auto pipeline = Create();
  auto& p = Of(pipeline.get());
  const auto& s = services_;
  const pl::Http1ProcessorServices& h1 = *p.http1_services();
  EXPECT_EQ(h1.statistics_allocator.get(), s.statistics_allocator.get());
  EXPECT_EQ(h1.trusted_urls.get(), s.trusted_urls.get());
  EXPECT_EQ(h1.url_formatter.get(), s.url_formatter.get());
  EXPECT_EQ(h1.url_technical2.get(), s.url_technical2.get());
  EXPECT_EQ(h1.clock.get(), s.clock.get());
  EXPECT_EQ(h1.stream_skip.get(), s.stream_skip.get());
  EXPECT_EQ(h1.hold_veto.get(), s.hold_veto.get());
  EXPECT_EQ(h1.web_socket_skip.get(), s.web_socket_skip.get());
  EXPECT_EQ(h1.auto_exclusion.get(), s.auto_exclusion.get());
  EXPECT_EQ(h1.configuration.get(), s.configuration.get());
  EXPECT_EQ(h1.filter_info_provider.get(), s.filter_info_provider.get());
  EXPECT_EQ(h1.web_statistics.get(), s.web_statistics.get());
  EXPECT_EQ(h1.error_statistics.get(), s.error_statistics.get());
  EXPECT_EQ(h1.reserved.get(), s.http1_reserved.get());
  EXPECT_TRUE(h1.filters);
  EXPECT_TRUE(h1.transformers);
  EXPECT_EQ(h1.charset_converters.get(), s.charset_converters.get());
  EXPECT_EQ(h1.auth_failure_counter.get(), s.auth_failure_counter.get());

  const pl::Http2ProcessorServices& h2 = *p.http2_services();
  EXPECT_EQ(h2.statistics_allocator.get(), s.statistics_allocator.get());
  EXPECT_EQ(h2.trusted_urls.get(), s.trusted_urls.get());
  EXPECT_EQ(h2.url_formatter.get(), s.url_formatter.get());
  EXPECT_EQ(h2.url_technical2.get(), s.url_technical2.get());
  EXPECT_EQ(h2.clock.get(), s.clock.get());
  EXPECT_EQ(h2.hold_veto.get(), s.hold_veto.get());
  EXPECT_EQ(h2.auto_exclusion.get(), s.auto_exclusion.get());
  EXPECT_EQ(h2.configuration.get(), s.configuration.get());
  EXPECT_EQ(h2.filter_info_provider.get(), s.filter_info_provider.get());
  EXPECT_EQ(h2.web_statistics.get(), s.web_statistics.get());
  EXPECT_EQ(h2.tunnel_detector_factory.get(), s.tunnel_detector_factory.get());
  EXPECT_EQ(h2.tcp_listener_factory.get(), s.tcp_listener_factory.get());
  EXPECT_EQ(h2.error_statistics.get(), s.error_statistics.get());
  // The filters and transformers are shared between the bundles as the same objects, so a filter
  // change reaches HTTP/1 and HTTP/2 alike.
  EXPECT_EQ(h2.filters, h1.filters);
  ASSERT_TRUE(h2.frame_dumper_factory);
  EXPECT_EQ(h2.transformers, h1.transformers);
  EXPECT_EQ(h2.charset_converters.get(), s.charset_converters.get());
  EXPECT_EQ(h2.auth_failure_counter.get(), s.auth_failure_counter.get());

  // Each provider is asked once; the frame dumper factory read its switch from service 15.
  EXPECT_EQ(s.auto_exclusion_provider->queries(), 1u);
  EXPECT_EQ(s.tcp_listener_factory_provider->queries(), 1u);
  EXPECT_EQ(s.tunnel_detector_factory_provider->queries(), 1u);
  EXPECT_FALSE(s.environment->calls().empty());
  // Only the bundles keep services: the factory's own references are gone.
  EXPECT_EQ(s.clock->refs(), 2u + 2u);
  EXPECT_EQ(s.stream_skip->refs(), 2u + 1u);
  EXPECT_EQ(s.environment->refs(), 2u);
}

// Three services are obtained by querying a provider. If such a query fails or yields nothing,
// creation still succeeds, unlike with a missing lookup, and code using the bundles must expect
// null in just these fields.
TEST_F(PipelineTest, AFailedQueryLeavesNullInTheBundlesOnly) {
  enum Provider { kAutoExclusion, kTcpListenerFactory, kTunnelDetectorFactory };
  struct Case {
    Provider provider;
    bool scripted_failure;  // else the provider has nothing to hand out
  };
  for (const Case c :
       {Case{kAutoExclusion, false}, Case{kAutoExclusion, true}, Case{kTcpListenerFactory, false},
        Case{kTcpListenerFactory, true}, Case{kTunnelDetectorFactory, false}, Case{kTunnelDetectorFactory, true}}) {
    SCOPED_TRACE(std::to_string(c.provider) + (c.scripted_failure ? " failing" : " empty"));
    testhost::PipelineServices services;
    auto registry = testhost::make<testhost::ServiceRegistryImpl>();
    // Generic because the three providers have different types. In the scripted case the failure
    // code alone has to be enough to make the bundle's field null.
    auto fail = [&](auto& provider) {
      if (c.scripted_failure) {
        provider->FailQuery(uvo::eAccessDenied, /*scribble=*/true);
      } else {
        provider->SetSecond(nullptr);
      }
    };
    if (c.provider == kAutoExclusion) fail(services.auto_exclusion_provider);
    if (c.provider == kTcpListenerFactory) fail(services.tcp_listener_factory_provider);
    if (c.provider == kTunnelDetectorFactory) fail(services.tunnel_detector_factory_provider);
    services.Register(*registry);
    auto pipeline = CreateOver(*registry, settings_);
    auto& p = Of(pipeline.get());

    const auto& h1 = *p.http1_services();
    const auto& h2 = *p.http2_services();
    // Each line compares null with the provider chosen for the round, so it checks both that the
    // affected field is empty and that the others are filled.
    EXPECT_EQ(!h1.auto_exclusion, c.provider == kAutoExclusion);
    EXPECT_EQ(!h2.auto_exclusion, c.provider == kAutoExclusion);
    EXPECT_EQ(!h2.tcp_listener_factory, c.provider == kTcpListenerFactory);
    EXPECT_EQ(!h2.tunnel_detector_factory, c.provider == kTunnelDetectorFactory);
    EXPECT_TRUE(h1.clock && h2.clock && h2.frame_dumper_factory);

    // The Pipeline still makes detectors.
    tm::IProtocolDetector* detector = nullptr;
    EXPECT_EQ(Query<tm::IProtocolDetectorFactory>(pipeline.get())->CreateProtocolDetector(connection_.get(), &detector),
              uvo::sOk);
    ASSERT_NE(detector, nullptr);
    detector->Release();
  }
}

// A bundle taken from a Pipeline must stay usable after the Pipeline, the registry and the host's
// service set are gone. The nested scopes end these lifetimes one after another, and the counts
// are checked between them.
TEST(PipelineLifetime, BundlesKeepServicesAndTheTracerAfterThePipelineIsGone) {
  std::shared_ptr<const pl::Http2ProcessorServices> bundle;
  pl::PipelineSettings settings = Defaults();
  const auto live = module_object_count();
  // A plain pointer without a reference, valid past the scope only because the objects in the
  // bundle keep the tracer alive.
  testhost::TracerImpl* tracer = nullptr;
  {
    testhost::PipelineServices services;
    auto registry = testhost::make<testhost::ServiceRegistryImpl>();
    services.Register(*registry);
    tracer = services.tracer.get();
    const std::uint32_t tracer_refs = services.tracer->refs();
    {
      auto pipeline = CreateOver(*registry, settings);
      void* p = nullptr;
      ASSERT_EQ(pipeline->QueryInterface(pl::IPipelineFilters::iid, &p), uvo::sOk);
      auto filters = uvo::ref_ptr<pl::IPipelineFilters>::adopt(static_cast<pl::IPipelineFilters*>(p));
      // Copies the shared pointer out of the scope. The HTTP/1 bundle is not kept and goes with
      // the Pipeline, which is why the clock ends up with one bundle reference and not two.
      bundle = static_cast<pl::Pipeline&>(*filters).http2_services();
    }
    // The Pipeline is gone from the count although its bundle lives on: holding a bundle does not
    // count as a module object.
    EXPECT_EQ(module_object_count(), live);
    // The FiltersManager and the transformers creator each keep the tracer.
    EXPECT_EQ(services.tracer->refs(), tracer_refs + 2);
    EXPECT_EQ(services.clock->refs(), 2u + 1u);
  }
  // Only the bundle is left; what it shares must still work with the tracer.
  auto& creator = static_cast<pl::TransformersCreator&>(*bundle->transformers);
  EXPECT_EQ(creator.GetTracer(), static_cast<uvo::ITracer*>(tracer));
  // A real call through the tracer, which would use a destroyed object if the creator held no
  // reference of its own.
  uvo::trace::write(creator.GetTracer(), uvo::kTraceInfo, "still here");
  auto& manager = static_cast<pl::FiltersManager&>(*bundle->filters);
  auto factory = testhost::make<FactoryImpl>();
  pl::FilterDescriptor d{};
  std::uint32_t id = 0;
  // Type 0 was given no name in this test, and the registration must still succeed after the
  // Pipeline has gone.
  EXPECT_EQ(manager.RegisterRequestFilter(d, factory.get(), &id), uvo::sOk);
  EXPECT_EQ(manager.UnregisterRequestFilter(id), uvo::sOk);
  // AddRef returns the new count: one reference held by the bundle plus this one. Nothing else
  // keeps the clock any more, and the Release that follows restores the balance.
  EXPECT_EQ(bundle->clock->AddRef(), 2u);
  bundle->clock->Release();
  bundle.reset();
}

// On failure the out-parameter is left as it was, so a caller must look at the result code and not
// test the pointer for null.
TEST_F(PipelineTest, CreateProtocolDetectorFailureWritesNothing) {
  auto pipeline = Create();
  auto allocator = testhost::make<testhost::CountingAllocatorImpl>();
  // The text must be longer than a string stores inline, or copying it would allocate nothing and
  // the planned failure would never happen.
  connection_->SetText(
      uvo::types::string_t("a connection text longer than inline", uvo::abi_v1_allocator(allocator.get())));
  allocator->FailAt(allocator->allocations() + 1);  // the per-connection tracer's copy of the text
  const auto live = module_object_count();
  // A non-null pattern tells an untouched pointer from one set to null. It is never dereferenced
  // or released.
  auto* const sentinel = reinterpret_cast<tm::IProtocolDetector*>(std::uintptr_t{0x1234});
  tm::IProtocolDetector* out = sentinel;
  EXPECT_EQ(Query<tm::IProtocolDetectorFactory>(pipeline.get())->CreateProtocolDetector(connection_.get(), &out),
            uvo::eOutOfMemory);
  EXPECT_EQ(out, sentinel);
  // The half-built detector must have been destroyed again, since the count is back to where it
  // was before the call.
  EXPECT_EQ(module_object_count(), live);
  const auto errors = Texts(*services_.tracer, uvo::kTraceError);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(StartsWith(errors[0], "CreateProtocolDetector ")) << errors[0];
  // The read lock was given back.
  pl::PipelineSettings changed = Defaults();
  // Changing the settings needs the lock exclusively, so this call would hang if the failed
  // creation still held its shared lock.
  EXPECT_EQ(Query<pl::ISettings>(pipeline.get())->SetSettings(&changed), uvo::sOk);
}

// One thread changes the settings 200 times while three others make 200 detectors each, 600 in
// all. It exercises the lock around the published records under real overlap.
TEST_F(PipelineTest, DetectorsAndSettingsChangesRunTogether) {
  auto pipeline = Create();
  auto factory = Query<tm::IProtocolDetectorFactory>(pipeline.get());
  auto settings = Query<pl::ISettings>(pipeline.get());
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (std::uint32_t i = 0; i < 200; ++i) {
        if (t == 0) {
          // Lives for one round only, so the published records must hold copies and not point back
          // at it.
          pl::PipelineSettings s = Defaults();
          s.hold_time_limit = i;
          if (settings->SetSettings(&s) != uvo::sOk) ++failures;
        } else {
          tm::IProtocolDetector* out = nullptr;
          if (factory->CreateProtocolDetector(connection_.get(), &out) != uvo::sOk || !out) {
            // Counted in an atomic and checked once at the end, so the threads need no other
            // synchronisation between them.
            ++failures;
          } else {
            out->Release();
          }
        }
      }
    });
  }
  // All threads must have finished before the counter is read and before the locals they captured
  // by reference go out of scope.
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // There is a single writer, so the last published value is known: its final round has i = 199.
  EXPECT_EQ(Of(pipeline.get()).http1_settings()->data_session.hold_time_limit, 199u);
}

}  // namespace
