#pragma once
// Filter registration with an optional binding to a TLS filter of the host. Pipeline2 owns no
// filter lists: it binds through the host's binding service and registers, wrapped in an
// HttpFilterFactoryProxy, through the host's IPipelineFilters.
#include <cstdint>

#include "component/traffic_processing/protocollers/http/pipeline/component/host_services.h"
#include "component/traffic_processing/protocollers/http/pipeline/component/pipeline_interfaces.h"
#include "component/uvo/rtl/objclient.h"
#include "component/uvo/rtl/object.h"
#include "component/uvo/trace/tracer.h"

namespace traffic_processing::protocollers::http::pipeline {

class Pipeline2 : public uvo::object::Ifaces<IPipelineFilters2>, private uvo::TracerProvider {
 public:
  // Fetches the binding service, IPipelineFilters and the tracer; a failed lookup throws and
  // nothing is created.
  static uvo::ref_ptr<IPipelineFilters2> Create(const uvo::ObjectCreationParameters& params);

  Pipeline2(uvo::ref_ptr<uvo::ITracer> tracer, uvo::ref_ptr<ITlsFilterBinding> binding,
            uvo::ref_ptr<IPipelineFilters> filters) noexcept;
  Pipeline2(const Pipeline2&) = delete;
  Pipeline2& operator=(const Pipeline2&) = delete;

  // A null factory answers eInvalidArgument before anything is bound.
  uvo::result_t RegisterRequestFilter(const FilterDescriptor& descriptor, IRequestFilterFactory* factory,
                                      const TlsFilterBinding* binding, std::uint64_t* cookie) noexcept override;
  uvo::result_t RegisterResponseFilter(const FilterDescriptor& descriptor, IResponseFilterFactory* factory,
                                       const TlsFilterBinding* binding, std::uint64_t* cookie) noexcept override;
  uvo::result_t RegisterLinkedFilters(const FilterDescriptor& request, IRequestFilterFactory* request_factory,
                                      const FilterDescriptor& response, IResponseFilterFactory* response_factory,
                                      const TlsFilterBinding* binding, std::uint64_t* cookie) noexcept override;
  // Unbinds (when the cookie carries a binding) and then unregisters. A failed unregistration
  // is answered with its code; otherwise a failed Unbind with its code.
  uvo::result_t UnregisterRequestFilter(std::uint64_t cookie) noexcept override;
  uvo::result_t UnregisterResponseFilter(std::uint64_t cookie) noexcept override;
  uvo::result_t UnregisterLinkedFilters(std::uint64_t cookie) noexcept override;

 protected:
  ~Pipeline2() = default;

 private:
  template <class Register>
  // `factories_given` false (a null factory) is refused before anything is bound.
  uvo::result_t RegisterWithBinding(const char* operation, const char* kind_text, bool factories_given,
                                    const TlsFilterBinding* binding, std::uint64_t* cookie,
                                    Register&& register_proxies) noexcept;
  template <class Unregister>
  uvo::result_t UnregisterWithBinding(std::uint64_t cookie, Unregister&& unregister) noexcept;

  // Released in reverse order: the filters, the binding service, then the tracer (the base).
  uvo::ref_ptr<ITlsFilterBinding> binding_;
  uvo::ref_ptr<IPipelineFilters> filters_;
};

}  // namespace traffic_processing::protocollers::http::pipeline
