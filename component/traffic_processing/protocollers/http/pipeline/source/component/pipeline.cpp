/*
 * Builds the object that holds the filter registrations, the settings and the service bundles for
 * HTTP/1 and HTTP/2, and that creates a protocol detector for a connection from them. The
 * constructor turns the host's services into two shared bundles, which both refer to the same
 * FiltersManager. Settings are kept as snapshots behind shared pointers: SetSettings replaces them
 * under the write lock, while detector creation and the getters read them under the read lock.
 * Filter registration goes straight to the manager. The filter list given to the host can outlive
 * the Pipeline, so it carries its own count on the module.
 */
#include "component/traffic_processing/protocollers/http/pipeline/component/pipeline.h"

#include <utility>

#include "component/traffic_processing/protocollers/http/pipeline/common/transformers_creator.h"
#include "component/traffic_processing/protocollers/http/pipeline/component/class_factories.h"
#include "component/traffic_processing/protocollers/http/pipeline/component/detector.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/frame_dumper.h"
#include "component/traffic_processing/traffic_monitor/connection_tracer.h"
#include "component/traffic_processing/traffic_monitor/tcp_listener_interface.h"
#include "component/uvo/rtl/error_handling/exception.h"
#include "component/uvo/rtl/query_interface_cast.h"

namespace traffic_processing::protocollers::http::pipeline {
namespace {

namespace tm = traffic_processing::traffic_monitor;

// kFile and the kLine values are fixed labels handed to the lock and to exceptions. They do not
// follow the position of the code, so moving lines does not change them.
constexpr const char* kFile = "component/traffic_processing/protocollers/http/pipeline/source/component/pipeline";
constexpr std::int32_t kLineLockInit = 30;
constexpr std::int32_t kLineLock = 31;
constexpr std::int32_t kLineNullSettings = 32;

// The key is passed to the configuration store with an explicit length that leaves out the NUL; a
// change to its length stops the build here.
static_assert(sizeof(kContentConversionStatisticsKey) - 1 == 84);

using helpers::ReadGuard;
using helpers::WriteGuard;

// The list copy takes the source vector's allocator (with a reference of its own), so it stays
// valid after the host frees its record.
void CopyDataSessionSettings(const PipelineSettings& from, bool statistics, DataSessionSettings& to) {
  to.hold_time_limit = from.hold_time_limit;
  to.hold_size_limit = from.hold_size_limit;
  to.decoder_factor_limit = from.decoder_factor_limit;
  to.accept_encoding_mode = from.accept_encoding_mode;
  to.codings = from.codings;
  // The flag comes from the configuration store by way of the caller and not from the host's
  // settings record.
  to.content_conversion_statistics = statistics;
}

// Gives back the count that the Pipeline takes for the list when it goes.
struct ReleaseHostFilterList {
  // The list pointer is the raw address of the manager, so this reference is what keeps the list
  // valid for as long as a copy of it exists.
  std::shared_ptr<FiltersManager> manager;
  void operator()(IFilterInfoList*) noexcept {
    // The manager goes first: this may be its last reference, and its destructor must run while
    // the module is still counted as in use.
    manager.reset();
    uvo::detail::module_unlock();
  }
};

}  // namespace

// Fetches the host interfaces in one place. The object is a local of CreatePipeline and is gone
// once the Pipeline is built, so the constructor has to copy what is needed later into the
// bundles.
Pipeline::HostServices::HostServices(const uvo::ObjectCreationParameters& params)
    : auth_failure_counter(uvo::LookupService<IHttpAuthFailureCounter>(params)),
      charset_converters(uvo::LookupService<ICharsetConverterFactory>(params)),
      auto_exclusion_provider(uvo::LookupService<IAutoExclusionProvider>(params)),
      web_socket_skip(uvo::LookupService<IWebSocketSkip>(params)),
      hold_veto(uvo::LookupService<IHoldVeto>(params)),
      stream_skip(uvo::LookupService<IStreamSkipCallbacks>(params)),
      filter_info_provider(uvo::LookupService<IFilterInfoProvider>(params)),
      configuration(uvo::LookupService<IConfigurationStore>(params)),
      web_statistics(uvo::LookupService<IWebStatisticsSink>(params)),
      url_technical2(uvo::LookupService<helpers::UrlTechnical2Service>(params)),
      url_formatter(uvo::LookupService<helpers::UrlFormatterService>(params)),
      trusted_urls(uvo::LookupService<tm::TrustedUrlsService>(params)),
      tcp_listener_factory_provider(uvo::LookupService<ITcpListenerFactoryProvider>(params)),
      tunnel_detector_factory_provider(uvo::LookupService<ITunnelDetectorFactoryProvider>(params)),
      environment(uvo::LookupService<helpers::IEnvironmentExpansion>(params)),
      statistics_allocator(uvo::LookupService<IStatisticsRecordAllocator>(params)),
      http1_reserved(uvo::LookupService<IHttp1ReservedService>(params)),
      clock(uvo::LookupService<IClock>(params)),
      error_statistics(uvo::LookupService<IErrorStatistics>(params)),
      tracer(uvo::LookupService<uvo::ITracer>(params)) {}

// The deleter always gives back one module count, so one is taken before the shared_ptr exists. If
// construction throws, the deleter has already balanced it and the unlock below is not reached; if
// it succeeds, the unlock below removes the count until the destructor takes it again.
Pipeline::HostFilterList::HostFilterList(const std::shared_ptr<FiltersManager>& manager) {
  // A failed allocation of the control block runs the deleter, which gives this count back.
  uvo::detail::module_lock();
  // The deleter does not delete the list; it drops its reference to the manager that implements
  // it.
  list_ = std::shared_ptr<IFilterInfoList>(manager.get(), ReleaseHostFilterList{manager});
  // While the Pipeline lives its own count covers the list.
  uvo::detail::module_unlock();
}

// Takes the count that ReleaseHostFilterList will give back. Without host copies the reset below
// returns it at once; with copies it stays until the last one is released, so the module's code is
// still there when the deleter runs.
Pipeline::HostFilterList::~HostFilterList() {
  // Copies the host still holds keep this count until the last of them goes.
  uvo::detail::module_lock();
  // Must follow the lock: the deleter may run inside this call, and the unlock would otherwise
  // come before its matching lock.
  list_.reset();
}

// Sets up in dependency order: the filters manager, the statistics flag, the settings snapshots
// that copy the flag, the HTTP/1 bundle, and last the HTTP/2 bundle, which takes part of its
// services from the HTTP/1 one.
Pipeline::Pipeline(const HostServices& s, const PipelineSettings& settings)
    : TracerProvider(s.tracer.get()),
      filters_(FiltersManager::Create(GetTracer(), s.filter_info_provider.get())),
      host_filters_(filters_),
      lock_(kFile, kLineLockInit, kLineLock) {
  // Read here once, before ApplySettings copies the flag into both snapshots. Later SetSettings
  // calls reuse the stored value, so a configuration change does not reach an existing Pipeline.
  const ConfigurationBool statistics =
      s.configuration->GetBool(kContentConversionStatisticsKey, sizeof(kContentConversionStatisticsKey) - 1);
  // A missing key counts as false.
  content_conversion_statistics_ = statistics.found && statistics.value;

  // Needs no lock, because no other thread can know the object yet.
  ApplySettings(settings);

  // One creator serves both protocols: the HTTP/1 bundle gets a copy of the pointer, and the
  // HTTP/2 bundle, built last, takes the local one.
  std::shared_ptr<ITransformersCreator> transformers = TransformersCreator::Create(GetTracer());

  // A host may lack the services that only tunnels or some products use: a failed query leaves
  // null in the bundles, and whoever uses the interface checks it.
  auto http1 = std::make_shared<Http1ProcessorServices>(Http1ProcessorServices{
      .statistics_allocator = s.statistics_allocator,
      .trusted_urls = s.trusted_urls,
      .url_formatter = s.url_formatter,
      .url_technical2 = s.url_technical2,
      .clock = s.clock,
      .stream_skip = s.stream_skip,
      .hold_veto = s.hold_veto,
      .web_socket_skip = s.web_socket_skip,
      .auto_exclusion = uvo::try_query_interface<IAutoExclusion>(s.auto_exclusion_provider.get()),
      .configuration = s.configuration,
      .filter_info_provider = s.filter_info_provider,
      .web_statistics = s.web_statistics,
      .error_statistics = s.error_statistics,
      .reserved = s.http1_reserved,
      .filters = filters_,
      .transformers = transformers,
      .charset_converters = s.charset_converters,
      .auth_failure_counter = s.auth_failure_counter,
  });
  // The local pointer stays in use as the source for the HTTP/2 bundle below.
  http1_services_ = http1;

  // The frame dumper factory and the two tunnel-related factories below go into the HTTP/2 bundle
  // only.
  auto frame_dumper_factory = std::make_unique<FrameDumperFactory>(GetTracer(), s.environment.get());
  auto tcp_listener_factory = uvo::try_query_interface<tm::ITcpListenerFactory>(s.tcp_listener_factory_provider.get());
  auto tunnel_detector_factory =
      uvo::try_query_interface<tm::IProtocolDetectorFactory>(s.tunnel_detector_factory_provider.get());

  // The first ten come from the HTTP/1 bundle.
  http2_services_ = std::make_shared<Http2ProcessorServices>(Http2ProcessorServices{
      .statistics_allocator = http1->statistics_allocator,
      .trusted_urls = http1->trusted_urls,
      .url_formatter = http1->url_formatter,
      .url_technical2 = http1->url_technical2,
      .clock = http1->clock,
      .hold_veto = http1->hold_veto,
      .auto_exclusion = http1->auto_exclusion,
      .configuration = http1->configuration,
      .filter_info_provider = http1->filter_info_provider,
      .web_statistics = http1->web_statistics,
      .tunnel_detector_factory = std::move(tunnel_detector_factory),
      .tcp_listener_factory = std::move(tcp_listener_factory),
      .error_statistics = s.error_statistics,
      .filters = filters_,
      .frame_dumper_factory = std::move(frame_dumper_factory),
      .transformers = std::move(transformers),
      .charset_converters = s.charset_converters,
      .auth_failure_counter = s.auth_failure_counter,
  });
}

// Builds new settings objects and swaps the pointers instead of changing the old objects, so
// whoever holds an earlier snapshot goes on reading consistent values. Outside the constructor,
// the caller must hold the write lock.
void Pipeline::ApplySettings(const PipelineSettings& settings) {
  auto http1 = std::make_shared<Http1ProcessorSettings>();
  http1->request_errors = settings.request_errors;
  http1->response_errors = settings.response_errors;
  CopyDataSessionSettings(settings, content_conversion_statistics_, http1->data_session);
  http1_settings_ = std::move(http1);

  // HTTP/2 gets only the data session part; the request and response error settings go to HTTP/1
  // alone.
  auto http2 = std::make_shared<Http2Settings>();
  CopyDataSessionSettings(settings, content_conversion_statistics_, http2->data_session);
  http2_settings_ = std::move(http2);
}

// The registration methods forward to the manager and return its result and ids unchanged. They do
// not take lock_, which is used for the settings pointers. Both bundles hold this same manager, so
// a registration is not tied to one protocol.
uvo::result_t Pipeline::RegisterRequestFilter(const FilterDescriptor& descriptor, IRequestFilterFactory* factory,
                                              std::uint32_t* id) noexcept {
  return filters_->RegisterRequestFilter(descriptor, factory, id);
}

uvo::result_t Pipeline::UnregisterRequestFilter(std::uint32_t id) noexcept {
  return filters_->UnregisterRequestFilter(id);
}

uvo::result_t Pipeline::RegisterResponseFilter(const FilterDescriptor& descriptor, IResponseFilterFactory* factory,
                                               std::uint32_t* id) noexcept {
  return filters_->RegisterResponseFilter(descriptor, factory, id);
}

uvo::result_t Pipeline::UnregisterResponseFilter(std::uint32_t id) noexcept {
  return filters_->UnregisterResponseFilter(id);
}

uvo::result_t Pipeline::RegisterLinkedFilters(const FilterDescriptor& request, IRequestFilterFactory* request_factory,
                                              const FilterDescriptor& response,
                                              IResponseFilterFactory* response_factory, std::uint32_t* id) noexcept {
  return filters_->RegisterLinkedFilters(request, request_factory, response, response_factory, id);
}

uvo::result_t Pipeline::UnregisterLinkedFilters(std::uint32_t id) noexcept {
  return filters_->UnregisterLinkedFilters(id);
}

// Returns a further copy of the shared pointer, which the host may keep after the Pipeline has
// gone; see ~HostFilterList.
std::shared_ptr<IFilterInfoList> Pipeline::GetFilterInfoList() noexcept { return host_filters_.get(); }

// Writes *out only on success; an exception is traced and returned as a result code, since the
// method is noexcept.
uvo::result_t Pipeline::CreateProtocolDetector(tm::IConnectionInfoEx* connection,
                                               tm::IProtocolDetector** out) noexcept {
  try {
    // Held until the detector is built, so that its HTTP/1 and HTTP/2 settings cannot come from
    // two different SetSettings calls.
    ReadGuard lock(lock_);
    uvo::ref_ptr<uvo::ITracer> tracer = tm::CreateConnectionTracer(uvo::ref_ptr<uvo::ITracer>(GetTracer()), connection);
    uvo::ref_ptr<tm::IProtocolDetector> detector = CreateDetector(std::move(tracer), connection, http1_settings_,
                                                                  http1_services_, http2_settings_, http2_services_);
    *out = detector.detach();
    return uvo::sOk;
  } catch (...) {
    return uvo::trace_exception_and_get_result(GetTracer(), "CreateProtocolDetector");
  }
}

uvo::result_t Pipeline::SetSettings(const PipelineSettings* settings) noexcept {
  try {
    // Thrown inside the try block so that a null argument is traced and converted like other
    // failures, and before the lock so that readers are not held up.
    if (!settings) throw uvo::ResultCodeException(kFile, kLineNullSettings, uvo::eInvalidArgument);
    WriteGuard lock(lock_);
    ApplySettings(*settings);
    return uvo::sOk;
  } catch (...) {
    return uvo::trace_exception_and_get_result(GetTracer(), "SetSettings");
  }
}

// Leaves the caller's record untouched.
uvo::result_t Pipeline::GetSettings(PipelineSettings*) noexcept { return uvo::eNotImplemented; }

// The lock covers only the copy of the pointer. The snapshot is const and can be read after the
// lock is released, even while SetSettings installs a new one.
std::shared_ptr<const Http1ProcessorSettings> Pipeline::http1_settings() const {
  ReadGuard lock(lock_);
  return http1_settings_;
}

// Locks separately from http1_settings(), so a SetSettings between the two calls can give the
// caller snapshots from different updates.
std::shared_ptr<const Http2Settings> Pipeline::http2_settings() const {
  ReadGuard lock(lock_);
  return http2_settings_;
}

// Throws on failure and leaves it to uvoCreateObject to turn the exception into a code. The
// settings pointer is cast without a type check, so the creator must pass a PipelineSettings
// record with this class id.
void CreatePipeline(uvo::IObject** out, const uvo::ObjectCreationParameters& params) {
  // Checked before anything is fetched, so that a refused record leaves no trace on the host.
  if (!params.settings) throw uvo::ResultCodeException(kFile, kLineNullSettings, uvo::eInvalidArgument);
  const Pipeline::HostServices services(params);
  auto* pipeline =
      uvo::detail::ObjectImpl<Pipeline>::Create(services, *static_cast<const PipelineSettings*>(params.settings));
  *out = pipeline->object();
}

}  // namespace traffic_processing::protocollers::http::pipeline
