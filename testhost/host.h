#pragma once
// A whole host around the loaded module: a service registry with every service the module's six
// classes fetch, and the module's Pipeline, Pipeline2 and Interceptor created through
// uvoCreateObject and registered as the services the next one fetches (Pipeline as
// IPipelineFilters, Pipeline2 as IPipelineFilters2, the Interceptor as IInterceptor under its
// class id). Once started, the TCP-filter registration holds the Interceptor's detector factory,
// which the traffic loop asks for a detector per connection.
//
//   testhost::Host host;
//   host.UseTracer(my_tracer);               // optional; else pipeline_services().tracer
//   std::string error;
//   if (!host.Start(module_path, error)) ...  // default settings; or pass a PipelineSettings
//   auto factory = host.detector_factory();
//   ...
//   host.Stop();                              // true when the module may be unloaded
//
// Services are scripted before Start through the accessors. Everything here is for one thread
// at a time, except what the services themselves allow.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "component/traffic_processing/protocollers/http/pipeline/component/host_services.h"
#include "component/traffic_processing/protocollers/http/pipeline/component/pipeline_interfaces.h"
#include "component/traffic_processing/traffic_monitor/protocol_detector_interface.h"
#include "component/uvo/rtl/objclient.h"
#include "component/uvo/rtl/object.h"
#include "component/uvo/trace/tracer.h"
#include "testhost/host_object.h"
#include "testhost/ignoring_tcp_listener.h"
#include "testhost/module_loader.h"
#include "testhost/passed_on_service.h"
#include "testhost/pipeline_services.h"
#include "testhost/scripted_filter_factory.h"
#include "testhost/service_registry.h"
#include "testhost/start_stop.h"
#include "testhost/tcp_filter_registration.h"
#include "testhost/tls_filter_binding.h"
#include "testhost/tunnel_detector_factory.h"

namespace testhost {

class Host {
 public:
  // Filter types of the example filters, known to the filter-information provider.
  static constexpr std::uint32_t kExampleRequestFilterType = 0x1001;
  static constexpr std::uint32_t kExampleResponseFilterType = 0x1002;

  // Builds and registers every host service; loads nothing yet.
  Host();
  // Stop, then unload the module if it allows it.
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // The tracer registered under uvo::ITracer instead of pipeline_services().tracer (before Start).
  void UseTracer(uvo::ITracer* tracer);

  // As a host that carries real connections (the proxy): connections tunnelled through HTTP/2
  // CONNECT get detectors of the module's own registered factory (from Start until Stop) and a
  // listener that ignores them, in place of the recording test doubles. Call before Start.
  void UseModuleForTunnels();
  // The tunnel detector factory of UseModuleForTunnels (null before).
  TunnelDetectorFactory* tunnel_detectors() const noexcept { return tunnel_detectors_.get(); }
  IgnoringTcpListenerFactory* tunnel_listeners() const noexcept { return tunnel_listeners_.get(); }

  // Loads the module (once per Host) and creates the Pipeline (from `settings`, the defaults
  // when null), Pipeline2 and the Interceptor, each registered for the next. False with a
  // reason when loading or a creation fails; then nothing of the module stays registered.
  bool Start(const std::string& module_path, std::string& error,
             const traffic_processing::protocollers::http::pipeline::PipelineSettings* settings = nullptr);
  // Withdraws the example filters and releases the Interceptor, Pipeline2 and Pipeline. True
  // when the module then reports that it may be unloaded. The module stays loaded until the
  // Host is destroyed.
  bool Stop();
  bool started() const noexcept { return static_cast<bool>(interceptor_); }

  // Loads the module without creating anything (Start also loads it). Throws ModuleLoadError.
  ModuleLoader& Load(const std::string& module_path);
  // Null before the module is loaded.
  ModuleLoader* module() const noexcept { return module_.get(); }
  // The module's version text, empty before loading.
  std::string module_version() const;

  // A creation record over this host's registry (with its fast provider if asked for).
  uvo::ObjectCreationParameters Params(bool with_provider = false);
  // uvoCreateObject of the loaded module with Params(with_provider) and `settings`; eNotReady
  // before the module is loaded.
  std::uint32_t Create(std::uint32_t class_id, uvo::IObject** out, const void* settings = nullptr,
                       bool with_provider = false);

  // The module objects made by Start (null otherwise).
  traffic_processing::protocollers::http::pipeline::IPipelineFilters* pipeline() const noexcept {
    return pipeline_.get();
  }
  traffic_processing::protocollers::http::pipeline::IPipelineFilters2* pipeline2() const noexcept {
    return pipeline2_.get();
  }
  traffic_processing::protocollers::http::IInterceptor* interceptor() const noexcept { return interceptor_.get(); }

  // The detector factory registered now with the TCP-filter registration, or null.
  uvo::ref_ptr<traffic_processing::traffic_monitor::IProtocolDetectorFactory> detector_factory() const;

  // Registers the example request factory through the Interceptor's IPipelineFilters and the
  // example response factory through its IPipelineFilters2 (without a TLS binding), as a host
  // component does. Returns the first failing code.
  uvo::result_t RegisterExampleFilters();
  // Withdraws what RegisterExampleFilters registered; Stop does it too.
  void UnregisterExampleFilters();
  std::uint32_t example_request_id() const noexcept { return example_request_id_; }
  std::uint64_t example_response_cookie() const noexcept { return example_response_cookie_; }
  ScriptedRequestFilterFactory& example_request_factory() const noexcept { return *example_request_; }
  ScriptedResponseFilterFactory& example_response_factory() const noexcept { return *example_response_; }

  // Host services, to script or inspect. All share log() where they write one.
  ServiceRegistry& registry() const noexcept { return *registry_; }
  PipelineServices& pipeline_services() noexcept { return pipeline_services_; }
  TcpFilterRegistration& tcp_filter_registration() const noexcept { return *tcp_filter_registration_; }
  StartStop& start_stop() const noexcept { return *start_stop_; }
  TlsFilterBinding& tls_filter_binding() const noexcept { return *tls_filter_binding_; }
  PassedOnService<traffic_processing::protocollers::http::pipeline::IInterceptorReservedService>&
  interceptor_reserved() const noexcept {
    return *interceptor_reserved_;
  }
  const std::shared_ptr<CallLog>& log() const noexcept { return log_; }

 private:
  void ReleaseModuleObjects();

  // Declared first so that it goes last: nothing of the module outlives its code.
  std::unique_ptr<ModuleLoader> module_;
  std::shared_ptr<CallLog> log_;
  uvo::ref_ptr<ServiceRegistry> registry_;
  PipelineServices pipeline_services_;
  uvo::ref_ptr<TcpFilterRegistration> tcp_filter_registration_;
  uvo::ref_ptr<StartStop> start_stop_;
  uvo::ref_ptr<TlsFilterBinding> tls_filter_binding_;
  uvo::ref_ptr<PassedOnService<traffic_processing::protocollers::http::pipeline::IInterceptorReservedService>>
      interceptor_reserved_;
  uvo::ref_ptr<ScriptedRequestFilterFactory> example_request_;
  uvo::ref_ptr<ScriptedResponseFilterFactory> example_response_;
  uvo::ref_ptr<TunnelDetectorFactory> tunnel_detectors_;
  uvo::ref_ptr<IgnoringTcpListenerFactory> tunnel_listeners_;

  uvo::ref_ptr<traffic_processing::protocollers::http::pipeline::IPipelineFilters> pipeline_;
  uvo::ref_ptr<traffic_processing::protocollers::http::pipeline::IPipelineFilters2> pipeline2_;
  uvo::ref_ptr<traffic_processing::protocollers::http::IInterceptor> interceptor_;
  std::uint32_t example_request_id_ = 0;
  std::uint64_t example_response_cookie_ = 0;
};

}  // namespace testhost
