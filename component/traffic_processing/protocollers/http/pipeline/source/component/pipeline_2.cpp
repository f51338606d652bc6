/*
 * Adds an optional TLS filter binding to the registration of HTTP filters and passes the
 * registration itself on to IPipelineFilters. To register, it binds first, wraps the caller's
 * factories in proxies that know the binding id, registers the proxies and returns both ids packed
 * in one 64-bit cookie. A failure after the bind undoes it. Unregistering unpacks the cookie and
 * ends both parts, so the cookie is the only record of which binding belongs to which
 * registration.
 */
#include "component/traffic_processing/protocollers/http/pipeline/component/pipeline_2.h"

#include <utility>

#include "component/traffic_processing/protocollers/http/pipeline/component/class_factories.h"
#include "component/traffic_processing/protocollers/http/pipeline/component/http_filter_factory_proxy.h"
#include "component/uvo/rtl/error_handling/exception.h"

namespace traffic_processing::protocollers::http::pipeline {
namespace {

// Fixed labels for exceptions and failed checks; they are independent of where the code stands in
// the file.
constexpr const char* kFile = "component/traffic_processing/protocollers/http/pipeline/source/component/pipeline_2";
constexpr std::int32_t kLineNullFactory = 64;
constexpr std::int32_t kLineBind = 71;
constexpr std::int32_t kLineRegisterRequest = 131;
constexpr std::int32_t kLineRegisterResponse = 162;
constexpr std::int32_t kLineRegisterLinked = 199;

// The binding id takes the upper 32 bits and the registration id the lower. Binding 3 and
// registration 7 give 0x0000000300000007; without a binding the cookie is simply 7. The id is
// widened before the shift, because shifting a 32-bit value by 32 is undefined.
constexpr std::uint64_t MakeCookie(std::uint32_t binding_id, std::uint32_t registration_id) noexcept {
  return (std::uint64_t{binding_id} << 32) | registration_id;
}
constexpr std::uint32_t BindingOf(std::uint64_t cookie) noexcept { return static_cast<std::uint32_t>(cookie >> 32); }
// The narrowing cast drops the binding half and keeps the low 32 bits.
constexpr std::uint32_t RegistrationOf(std::uint64_t cookie) noexcept { return static_cast<std::uint32_t>(cookie); }

}  // namespace

uvo::ref_ptr<IPipelineFilters2> Pipeline2::Create(const uvo::ObjectCreationParameters& params) {
  auto binding = uvo::LookupService<ITlsFilterBinding>(params);
  auto filters = uvo::LookupService<IPipelineFilters>(params);
  auto tracer = uvo::LookupService<uvo::ITracer>(params);
  auto* object = uvo::detail::ObjectImpl<Pipeline2>::Create(std::move(tracer), std::move(binding), std::move(filters));
  // Takes over the reference that comes with the new object; CreatePipeline2 then detaches it for
  // its caller.
  return uvo::ref_ptr<IPipelineFilters2>::adopt(static_cast<IPipelineFilters2*>(object));
}

void CreatePipeline2(uvo::IObject** out, const uvo::ObjectCreationParameters& params) {
  *out = Pipeline2::Create(params).detach();
}

Pipeline2::Pipeline2(uvo::ref_ptr<uvo::ITracer> tracer, uvo::ref_ptr<ITlsFilterBinding> binding,
                     uvo::ref_ptr<IPipelineFilters> filters) noexcept
    : uvo::TracerProvider(tracer.get()), binding_(std::move(binding)), filters_(std::move(filters)) {}

// Shared frame of the three Register methods. The callable gets the binding id, registers the
// proxies and returns the registration id, or throws. The cookie is written only once both steps
// have succeeded.
template <class Register>
uvo::result_t Pipeline2::RegisterWithBinding(const char* operation, const char* kind_text, bool factories_given,
                                             const TlsFilterBinding* binding, std::uint64_t* cookie,
                                             Register&& register_proxies) noexcept {
  // Stays 0 when there is no binding, and UnregisterWithBinding reads that 0 as nothing to unbind.
  std::uint32_t binding_id = 0;
  // Tells the catch block whether a binding exists that no registration owns yet.
  bool bound = false;
  try {
    if (!factories_given) throw uvo::ResultCodeException(kFile, kLineNullFactory, uvo::eInvalidArgument);
    // A caller without a binding passes a record with present unset; the pointer itself must not
    // be null.
    if (binding->present) {
      uvo::check_result(binding_->Bind(&binding->second, binding->first, &binding_id), kFile, kLineBind);
      bound = true;
    }
    const std::uint32_t registration_id = register_proxies(binding_id);
    bound = false;  // kept: from now on the binding lasts until the cookie is unregistered
    *cookie = MakeCookie(binding_id, registration_id);
    uvo::trace::write(GetTracer(), uvo::kTraceInfo, "Bind SSL filter ", binding_id, kind_text, registration_id);
    return uvo::sOk;
  } catch (...) {
    // The result of Unbind is ignored, so that the caller gets the code of the original failure.
    if (bound) binding_->Unbind(binding_id);
    return uvo::trace_exception_and_get_result(GetTracer(), operation);
  }
}

uvo::result_t Pipeline2::RegisterRequestFilter(const FilterDescriptor& descriptor, IRequestFilterFactory* factory,
                                               const TlsFilterBinding* binding, std::uint64_t* cookie) noexcept {
  return RegisterWithBinding(
      "RegisterRequestFilter", " to HTTP request filter ", factory != nullptr, binding, cookie,
      [&](std::uint32_t binding_id) {
        // The proxy is registered in place of the caller's factory. It needs the binding id, so it
        // can be created only after the bind, which is why this step is a callable.
        auto proxy = HttpRequestFilterFactoryProxy::Create(GetTracer(), binding_id, factory);
        std::uint32_t id = 0;
        // Turns a failed registration into an exception, which makes RegisterWithBinding undo the
        // bind.
        uvo::check_result(filters_->RegisterRequestFilter(descriptor, proxy.get(), &id), kFile, kLineRegisterRequest);
        return id;
      });
}

uvo::result_t Pipeline2::RegisterResponseFilter(const FilterDescriptor& descriptor, IResponseFilterFactory* factory,
                                                const TlsFilterBinding* binding, std::uint64_t* cookie) noexcept {
  return RegisterWithBinding(
      "RegisterResponseFilter", " to HTTP response filter ", factory != nullptr, binding, cookie,
      [&](std::uint32_t binding_id) {
        auto proxy = HttpResponseFilterFactoryProxy::Create(GetTracer(), binding_id, factory);
        std::uint32_t id = 0;
        uvo::check_result(filters_->RegisterResponseFilter(descriptor, proxy.get(), &id), kFile, kLineRegisterResponse);
        return id;
      });
}

// Both factories are required; if either is null, the call fails before anything is bound.
uvo::result_t Pipeline2::RegisterLinkedFilters(const FilterDescriptor& request, IRequestFilterFactory* request_factory,
                                               const FilterDescriptor& response,
                                               IResponseFilterFactory* response_factory,
                                               const TlsFilterBinding* binding, std::uint64_t* cookie) noexcept {
  return RegisterWithBinding(
      "RegisterLinkedFilters", " to HTTP linked request & response filters ",
      request_factory != nullptr && response_factory != nullptr, binding, cookie,
      [&](std::uint32_t binding_id) {
        // Both proxies carry the same binding id and are registered in one call, so one cookie
        // covers the pair.
        auto request_proxy = HttpRequestFilterFactoryProxy::Create(GetTracer(), binding_id, request_factory);
        auto response_proxy = HttpResponseFilterFactoryProxy::Create(GetTracer(), binding_id, response_factory);
        std::uint32_t id = 0;
        uvo::check_result(
            filters_->RegisterLinkedFilters(request, request_proxy.get(), response, response_proxy.get(), &id), kFile,
            kLineRegisterLinked);
        return id;
      });
}

// Attempts both halves even if the first fails, so that a failed Unbind does not leave the filter
// registered.
template <class Unregister>
uvo::result_t Pipeline2::UnregisterWithBinding(std::uint64_t cookie, Unregister&& unregister) noexcept {
  uvo::result_t unbound = uvo::sOk;
  if (const std::uint32_t binding_id = BindingOf(cookie); binding_id != 0) unbound = binding_->Unbind(binding_id);
  const uvo::result_t unregistered = unregister(RegistrationOf(cookie));
  // The registration's error takes precedence. If only Unbind fails, its code is returned; if
  // neither fails, the result is sOk, whatever success codes the calls gave.
  if (uvo::failed(unregistered)) return unregistered;
  return uvo::failed(unbound) ? unbound : uvo::sOk;
}

// The cookie does not record the kind of filter, so it must go to the Unregister method that
// matches the Register method it came from.
uvo::result_t Pipeline2::UnregisterRequestFilter(std::uint64_t cookie) noexcept {
  return UnregisterWithBinding(cookie, [this](std::uint32_t id) { return filters_->UnregisterRequestFilter(id); });
}

uvo::result_t Pipeline2::UnregisterResponseFilter(std::uint64_t cookie) noexcept {
  return UnregisterWithBinding(cookie, [this](std::uint32_t id) { return filters_->UnregisterResponseFilter(id); });
}

uvo::result_t Pipeline2::UnregisterLinkedFilters(std::uint64_t cookie) noexcept {
  return UnregisterWithBinding(cookie, [this](std::uint32_t id) { return filters_->UnregisterLinkedFilters(id); });
}

}  // namespace traffic_processing::protocollers::http::pipeline
