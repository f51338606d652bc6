// The Interceptor plugs the Pipeline's detector factory into the traffic monitor: it is
// registered and started for exactly as long as it exists.
#include <cstdint>
#include <utility>

#include "component/traffic_processing/protocollers/http/pipeline/component/class_factories.h"
#include "component/traffic_processing/protocollers/http/pipeline/component/host_services.h"
#include "component/traffic_processing/protocollers/http/pipeline/component/pipeline_interfaces.h"
#include "component/traffic_processing/traffic_monitor/protocol_detector_interface.h"
#include "component/uvo/rtl/error_handling/exception.h"
#include "component/uvo/rtl/objclient.h"
#include "component/uvo/rtl/object.h"
#include "component/uvo/trace/tracer.h"

namespace traffic_processing::protocollers::http {
namespace {

using pipeline::IInterceptorReservedService;
using pipeline::IPipelineFilters;
using pipeline::IPipelineFilters2;
using pipeline::IStartStop;
using pipeline::ITcpFilterRegistration;
using pipeline::ITcpFilterRegistrationScope;
using traffic_monitor::IProtocolDetectorFactory;

constexpr const char* kFile = "component/traffic_processing/protocollers/http/pipeline/source/component/interceptor";
constexpr std::int32_t kLineDetectorFactory = 52;
constexpr const char* kScopeFile = "traffic_processing/traffic_monitor/scoped_tcp_filter_registrator";
constexpr std::int32_t kLineCreateScope = 29;
constexpr const char* kRegisterFile = "traffic_processing/helpers/scoped_interface_registrator";
constexpr std::int32_t kLineRegister = 31;

// The object's out pointer on success, the query's code (or eNoInterface for a success without
// an interface) otherwise; never a success without an interface.
template <class I>
uvo::result_t QueryHeld(uvo::IObject* held, I** out) noexcept {
  *out = nullptr;
  void* p = nullptr;
  const uvo::result_t r = held->QueryInterface(I::iid, &p);
  if (uvo::failed(r)) return r;
  if (!p) return uvo::eNoInterface;
  *out = static_cast<I*>(p);
  return r;
}

class Interceptor : public uvo::object::Ifaces<IInterceptor, IInterceptor2>, private uvo::TracerProvider {
 public:
  struct Services {
    uvo::ref_ptr<IInterceptorReservedService> reserved;
    uvo::ref_ptr<ITcpFilterRegistration> registration;
    uvo::ref_ptr<IStartStop> start_stop;
    uvo::ref_ptr<IPipelineFilters2> filters2;
    uvo::ref_ptr<IPipelineFilters> filters;
    uvo::ref_ptr<uvo::ITracer> tracer;
  };

  // Registers and starts; a throw releases what was acquired (a scope that holds no
  // registration goes without an Unregister).
  explicit Interceptor(Services services)
      : uvo::TracerProvider(services.tracer.get()),
        start_stop_(std::move(services.start_stop)),
        filters_(std::move(services.filters)),
        filters2_(std::move(services.filters2)),
        registration_(std::move(services.registration)),
        reserved_(std::move(services.reserved)) {
    // Registering nothing would leave the traffic monitor without HTTP while reporting success.
    uvo::ref_ptr<IProtocolDetectorFactory> factory;
    uvo::check_result(QueryHeld(filters_.get(), factory.put()), kFile, kLineDetectorFactory);

    uvo::check_result(registration_->CreateScope(scope_.put()), kScopeFile, kLineCreateScope);
    if (!scope_) throw uvo::CheckResultFailedException(kScopeFile, kLineCreateScope, uvo::eNotFound);
    uvo::check_result(scope_->Register(&pipeline::kHttpFilterRegistrationKey, factory.get(), &cookie_), kRegisterFile,
                      kLineRegister);
    factory.reset();  // the scope holds its own

    // Nothing below throws, so a registration made above is always withdrawn by the destructor.
    start_stop_->Start();
    uvo::trace::write(GetTracer(), uvo::kTraceInfo, "HTTP Interceptor started");
  }
  Interceptor(const Interceptor&) = delete;
  Interceptor& operator=(const Interceptor&) = delete;

  uvo::result_t GetPipelineFilters(IPipelineFilters** out) noexcept override { return QueryHeld(filters_.get(), out); }
  uvo::result_t GetPipelineFilters2(IPipelineFilters2** out) noexcept override {
    return QueryHeld(filters2_.get(), out);
  }

 protected:
  ~Interceptor() {
    start_stop_->Stop();
    uvo::trace::write(GetTracer(), uvo::kTraceInfo, "HTTP Interceptor stopped");
    reserved_.reset();
    scope_->Unregister(cookie_);
    // The members then go in reverse order: scope, registration service, IPipelineFilters2,
    // IPipelineFilters, start/stop service, and the tracer last (the base).
  }

 private:
  uvo::ref_ptr<IStartStop> start_stop_;
  uvo::ref_ptr<IPipelineFilters> filters_;
  uvo::ref_ptr<IPipelineFilters2> filters2_;
  uvo::ref_ptr<ITcpFilterRegistration> registration_;
  uvo::ref_ptr<ITcpFilterRegistrationScope> scope_;
  std::uint32_t cookie_ = 0;
  uvo::ref_ptr<IInterceptorReservedService> reserved_;
};

}  // namespace

void CreateInterceptor(uvo::IObject** out, const uvo::ObjectCreationParameters& params) {
  Interceptor::Services services;
  services.reserved = uvo::LookupService<IInterceptorReservedService>(params);
  services.registration = uvo::LookupService<ITcpFilterRegistration>(params);
  services.start_stop = uvo::LookupService<IStartStop>(params);
  services.filters2 = uvo::LookupService<IPipelineFilters2>(params);
  services.filters = uvo::LookupService<IPipelineFilters>(params);
  services.tracer = uvo::LookupService<uvo::ITracer>(params);
  auto* object = uvo::detail::ObjectImpl<Interceptor>::Create(std::move(services));
  *out = object->object();
}

}  // namespace traffic_processing::protocollers::http
