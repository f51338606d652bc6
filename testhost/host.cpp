/*
 * Runs the module against a set of in-process host services. The constructor fills the registry,
 * Start loads the module and creates Pipeline, Pipeline2 and Interceptor in that order,
 * registering each one for lookup, and Stop withdraws them in reverse and asks whether the module
 * could be unloaded. The example filters are registered through the Interceptor once it exists and
 * are withdrawn before the pipelines are released. UseModuleForTunnels has to precede Start,
 * because only Start gives the tunnel detector factory its target.
 */
#include "testhost/host.h"

#include <cstdio>
#include <utility>

#include "component/traffic_processing/protocollers/http/pipeline/component/class_factories.h"
#include "component/uvo/rtl/query_interface_cast.h"
#include "component/uvo/rtl/result.h"

namespace testhost {
namespace {

namespace http = traffic_processing::protocollers::http;
namespace pl = traffic_processing::protocollers::http::pipeline;

// Ten characters and the terminator fill the buffer exactly: 5 gives 0x00000005.
std::string Hex(std::uint32_t value) {
  char text[11];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

}  // namespace

Host::Host()
    : log_(std::make_shared<CallLog>()),
      registry_(make<ServiceRegistryImpl>()),
      tcp_filter_registration_(make<TcpFilterRegistrationImpl>(log_)),
      start_stop_(make<StartStopImpl>(log_)),
      tls_filter_binding_(make<TlsFilterBindingImpl>(log_)),
      interceptor_reserved_(make<PassedOnServiceImpl<pl::IInterceptorReservedService>>()),
      example_request_(make<ScriptedRequestFilterFactoryImpl>(uvo::sFalse)),
      example_response_(make<ScriptedResponseFilterFactoryImpl>(uvo::sFalse)) {
  pipeline_services_.filter_info_provider->Set(kExampleRequestFilterType, "example request", 10);
  pipeline_services_.filter_info_provider->Set(kExampleResponseFilterType, "example response", 10);
  // Create takes its parameters from this registry, so the services are in place before the first
  // module object is made.
  pipeline_services_.Register(*registry_);
  registry_->Register<pl::ITcpFilterRegistration>(tcp_filter_registration_.get());
  registry_->Register<pl::IStartStop>(start_stop_.get());
  registry_->Register<pl::ITlsFilterBinding>(tls_filter_binding_.get());
  registry_->Register<pl::IInterceptorReservedService>(interceptor_reserved_.get());
}

Host::~Host() {
  // Module objects go while the services they were created with still exist.
  Stop();
  // The registry may still hold module objects that a test registered itself.
  registry_.reset();
}

void Host::UseTracer(uvo::ITracer* tracer) { registry_->Register<uvo::ITracer>(tracer); }

void Host::UseModuleForTunnels() {
  // Factories from an earlier call are kept, so a repeated call sets the same ones again.
  if (!tunnel_detectors_) tunnel_detectors_ = make<TunnelDetectorFactoryImpl>();
  if (!tunnel_listeners_) tunnel_listeners_ = make<IgnoringTcpListenerFactoryImpl>();
  pipeline_services_.tunnel_detector_factory_provider->SetSecond(
      uvo::ref_ptr<traffic_processing::traffic_monitor::IProtocolDetectorFactory>(tunnel_detectors_.get()));
  pipeline_services_.tcp_listener_factory_provider->SetSecond(
      uvo::ref_ptr<traffic_processing::traffic_monitor::ITcpListenerFactory>(tunnel_listeners_.get()));
}

ModuleLoader& Host::Load(const std::string& module_path) {
  // The first path wins: once a module is loaded, a later path is ignored.
  if (!module_) module_ = std::make_unique<ModuleLoader>(module_path);
  return *module_;
}

std::string Host::module_version() const { return module_ ? module_->version().text : std::string(); }

uvo::ObjectCreationParameters Host::Params(bool with_provider) { return registry_->Params(with_provider); }

std::uint32_t Host::Create(std::uint32_t class_id, uvo::IObject** out, const void* settings, bool with_provider) {
  if (!module_) return uvo::eNotReady;
  uvo::ObjectCreationParameters params = Params(with_provider);
  // Passed on as a bare pointer, so what settings points to has to stay valid until CreateObject
  // returns.
  params.settings = settings;
  return module_->CreateObject(class_id, &params, out);
}

bool Host::Start(const std::string& module_path, std::string& error, const pl::PipelineSettings* settings) {
  // A running host keeps its module and settings; the arguments are not looked at.
  if (started()) return true;
  try {
    Load(module_path);
  } catch (const ModuleLoadError& e) {
    error = e.what();
    return false;
  }
  const pl::PipelineSettings defaults = pl::DefaultPipelineSettings();
  auto create = [&](std::uint32_t class_id, const char* name, const void* with_settings) -> uvo::ref_ptr<uvo::IObject> {
    uvo::IObject* object = nullptr;
    const std::uint32_t r = Create(class_id, &object, with_settings);
    // A success code with no object counts as a failure too; the text then shows that success
    // code.
    if (uvo::failed(r) || !object) {
      error = std::string("creating the ") + name + " failed: " + Hex(r);
      return nullptr;
    }
    // Create hands over a reference, which adopt takes without adding another.
    return uvo::ref_ptr<uvo::IObject>::adopt(object);
  };
  // With no reason given, error keeps what create wrote. Objects already made and registered are
  // released, so a failed Start leaves none behind, though the module stays loaded.
  auto fail = [&](const char* why = nullptr) {
    if (why) error = why;
    ReleaseModuleObjects();
    return false;
  };

  auto pipeline = create(pl::kPipelineClassId, "Pipeline", settings ? settings : &defaults);
  if (!pipeline) return fail();
  pipeline_ = uvo::try_query_interface<pl::IPipelineFilters>(pipeline.get());
  if (!pipeline_) return fail("the Pipeline has no IPipelineFilters");
  registry_->Register<pl::IPipelineFilters>(pipeline_.get());

  auto pipeline2 = create(pl::kPipeline2ClassId, "Pipeline2", nullptr);
  if (!pipeline2) return fail();
  pipeline2_ = uvo::try_query_interface<pl::IPipelineFilters2>(pipeline2.get());
  if (!pipeline2_) return fail("Pipeline2 has no IPipelineFilters2");
  registry_->Register<pl::IPipelineFilters2>(pipeline2_.get());

  auto interceptor = create(http::kInterceptorClassId, "Interceptor", nullptr);
  if (!interceptor) return fail();
  interceptor_ = uvo::try_query_interface<http::IInterceptor>(interceptor.get());
  if (!interceptor_) return fail("the Interceptor has no IInterceptor");
  // Where an InterceptorProxy looks for it.
  registry_->Register<http::IInterceptor>(interceptor_.get(), http::kInterceptorClassId);
  if (tunnel_detectors_) tunnel_detectors_->SetTarget(detector_factory());
  return true;
}

bool Host::Stop() {
  ReleaseModuleObjects();
  // True when no module was loaded or when it answers 0; the module itself stays loaded.
  return !module_ || module_->CanUnloadModule() == 0;
}

void Host::ReleaseModuleObjects() {
  // The module's factory holds the Pipeline, which holds the tunnel factory.
  if (tunnel_detectors_) tunnel_detectors_->SetTarget(nullptr);
  // Has to come before pipeline_ and pipeline2_ are reset, as it withdraws through them.
  UnregisterExampleFilters();
  // The Interceptor first: its final release stops and withdraws its registration.
  registry_->Unregister(http::IInterceptor::iid, http::kInterceptorClassId);
  interceptor_.reset();
  registry_->Unregister(pl::IPipelineFilters2::iid);
  pipeline2_.reset();
  registry_->Unregister(pl::IPipelineFilters::iid);
  pipeline_.reset();
}

uvo::ref_ptr<traffic_processing::traffic_monitor::IProtocolDetectorFactory> Host::detector_factory() const {
  return tcp_filter_registration_->detector_factory();
}

uvo::result_t Host::RegisterExampleFilters() {
  if (!interceptor_) return uvo::eInvalidState;
  // A repeated call replaces the registrations instead of adding a second pair.
  UnregisterExampleFilters();
  uvo::ref_ptr<pl::IPipelineFilters> filters;
  uvo::result_t r = interceptor_->GetPipelineFilters(filters.put());
  if (uvo::failed(r)) return r;
  if (!filters) return uvo::eNoInterface;
  pl::FilterDescriptor request{};
  request.type = kExampleRequestFilterType;
  r = filters->RegisterRequestFilter(request, example_request_.get(), &example_request_id_);
  if (uvo::failed(r)) {
    // 0 means not registered, so whatever the failed call wrote must not look like an id.
    example_request_id_ = 0;
    return r;
  }

  uvo::ref_ptr<pl::IPipelineFilters2> filters2;
  r = interceptor_->GetPipelineFilters2(filters2.put());
  if (uvo::succeeded(r) && !filters2) r = uvo::eNoInterface;
  if (uvo::failed(r)) {
    // Both or neither: the request filter registered above is withdrawn again.
    UnregisterExampleFilters();
    return r;
  }
  pl::FilterDescriptor response{};
  response.type = kExampleResponseFilterType;
  const pl::TlsFilterBinding no_binding{};
  r = filters2->RegisterResponseFilter(response, example_response_.get(), &no_binding, &example_response_cookie_);
  if (uvo::failed(r)) {
    example_response_cookie_ = 0;
    UnregisterExampleFilters();
    return r;
  }
  return uvo::sOk;
}

void Host::UnregisterExampleFilters() {
  if (example_request_id_ != 0 && pipeline_) pipeline_->UnregisterRequestFilter(example_request_id_);
  // Cleared even when the pipeline is gone, so a second call does nothing.
  example_request_id_ = 0;
  if (example_response_cookie_ != 0 && pipeline2_) pipeline2_->UnregisterResponseFilter(example_response_cookie_);
  example_response_cookie_ = 0;
}

}  // namespace testhost
