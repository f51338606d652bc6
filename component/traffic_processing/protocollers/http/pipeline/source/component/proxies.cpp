// Forwarding objects: a PipelineProxy or Pipeline2Proxy owns a Pipeline or Pipeline2 of its own;
// an InterceptorProxy forwards to the Interceptor that the host registered. Every method passes
// its arguments on and returns the held object's answer unchanged.
#include <cstdint>
#include <memory>
#include <utility>

#include "component/traffic_processing/protocollers/http/pipeline/component/class_factories.h"
#include "component/traffic_processing/protocollers/http/pipeline/component/pipeline_interfaces.h"
#include "component/traffic_processing/traffic_monitor/protocol_detector_interface.h"
#include "component/uvo/rtl/error_handling/exception.h"
#include "component/uvo/rtl/objclient.h"
#include "component/uvo/rtl/object.h"
#include "component/uvo/rtl/query_interface_cast.h"

namespace zul {
namespace {

namespace http = traffic_processing::protocollers::http;
namespace pl = traffic_processing::protocollers::http::pipeline;
namespace tm = traffic_processing::traffic_monitor;

// QueryCreated throws with this number and kObjclientFile as the position, so a failed query is
// reported at a fixed place and not at the line of the throw below.
constexpr std::int32_t kQueryCreatedLine = 43;

// The created object's interface I; a failed query (or a success without an interface) throws.
template <class I>
uvo::ref_ptr<I> QueryCreated(uvo::IObject* created) {
  // The query writes an untyped pointer, which the cast below turns into I; that holds because
  // I::iid was the id asked for. Starting from null lets the test catch a success that wrote
  // nothing.
  void* p = nullptr;
  if (uvo::failed(created->QueryInterface(I::iid, &p)) || !p) {
    throw uvo::BadQueryInterfaceException(uvo::detail::kObjclientFile, kQueryCreatedLine, "Can't query interface",
                                          I::iid);
  }
  // The query already counted a reference for its caller, so adopt takes that one over. Adding
  // another would leave the count one too high, and the object would never be freed.
  return uvo::ref_ptr<I>::adopt(static_cast<I*>(p));
}

// A record that carries only the caller's locator: the created object fetches every service
// from the locator, never from the caller's fast provider.
uvo::ObjectCreationParameters LocatorOnly(const uvo::ObjectCreationParameters& caller) noexcept {
  // The empty braces give every field its default, so the caller's settings and settings_tag do
  // not get through. A field added to the record later is not forwarded unless it is copied here.
  uvo::ObjectCreationParameters params{};
  params.locator = caller.locator;
  return params;
}

// The four pointers are views of one created object, so filters registered through
// IPipelineFilters and settings stored through ISettings land in the same Pipeline. The methods
// use the pointers without a null check, so the constructor must leave none of them empty.
class PipelineProxy : public uvo::object::Ifaces<pl::IPipelineFilters, pl::IFilterInfoListAccess,
                                                 tm::IProtocolDetectorFactory, pl::ISettings> {
 public:
  // The Pipeline always starts from the defaults, whatever settings the caller passed.
  explicit PipelineProxy(const uvo::ObjectCreationParameters& caller) {
    // The record below gets only the address of this local, so it must stay in scope at least
    // until CreatePipeline has returned.
    pl::PipelineSettings defaults = pl::DefaultPipelineSettings();
    uvo::ObjectCreationParameters params = LocatorOnly(caller);
    params.settings = &defaults;
    params.settings_tag = kPipelineProxySettingsTag;
    uvo::IObject* created = nullptr;
    pl::CreatePipeline(&created, params);
    // Ownership is taken before the first query, which can throw; unwinding then releases the
    // created object. On success this reference goes at the end of the constructor, and the
    // members' references keep the Pipeline alive.
    const auto pipeline = uvo::ref_ptr<uvo::IObject>::adopt(created);
    filters_ = QueryCreated<pl::IPipelineFilters>(pipeline.get());
    lists_ = uvo::query_interface_cast<pl::IFilterInfoListAccess>(filters_.get());
    detectors_ = uvo::query_interface_cast<tm::IProtocolDetectorFactory>(filters_.get());
    settings_ = uvo::query_interface_cast<pl::ISettings>(filters_.get());
  }
  PipelineProxy(const PipelineProxy&) = delete;
  PipelineProxy& operator=(const PipelineProxy&) = delete;

  // The id comes from the Pipeline held here and has to go back through the same proxy, because
  // another PipelineProxy forwards to a different Pipeline. This method and the other forwarders
  // are noexcept, so failures travel as result_t and an exception that escaped would end the
  // process.
  uvo::result_t RegisterRequestFilter(const pl::FilterDescriptor& descriptor, pl::IRequestFilterFactory* factory,
                                      std::uint32_t* id) noexcept override {
    return filters_->RegisterRequestFilter(descriptor, factory, id);
  }
  uvo::result_t UnregisterRequestFilter(std::uint32_t id) noexcept override {
    return filters_->UnregisterRequestFilter(id);
  }
  uvo::result_t RegisterResponseFilter(const pl::FilterDescriptor& descriptor, pl::IResponseFilterFactory* factory,
                                       std::uint32_t* id) noexcept override {
    return filters_->RegisterResponseFilter(descriptor, factory, id);
  }
  uvo::result_t UnregisterResponseFilter(std::uint32_t id) noexcept override {
    return filters_->UnregisterResponseFilter(id);
  }
  // Both filters share the single id written here, so the pair is removed by one
  // UnregisterLinkedFilters call and not by the two single-filter methods.
  uvo::result_t RegisterLinkedFilters(const pl::FilterDescriptor& request, pl::IRequestFilterFactory* request_factory,
                                      const pl::FilterDescriptor& response,
                                      pl::IResponseFilterFactory* response_factory,
                                      std::uint32_t* id) noexcept override {
    return filters_->RegisterLinkedFilters(request, request_factory, response, response_factory, id);
  }
  uvo::result_t UnregisterLinkedFilters(std::uint32_t id) noexcept override {
    return filters_->UnregisterLinkedFilters(id);
  }

  // The caller shares ownership of the list object, which therefore stays alive while the caller
  // holds it, even if the proxy goes first.
  std::shared_ptr<pl::IFilterInfoList> GetFilterInfoList() noexcept override { return lists_->GetFilterInfoList(); }

  // The detector is made by the very Pipeline that the filters above were registered with.
  uvo::result_t CreateProtocolDetector(tm::IConnectionInfoEx* connection,
                                       tm::IProtocolDetector** out) noexcept override {
    return detectors_->CreateProtocolDetector(connection, out);
  }

  // The proxy keeps no copy of the settings: this call goes to the Pipeline, and GetSettings asks
  // the Pipeline again each time.
  uvo::result_t SetSettings(const pl::PipelineSettings* settings) noexcept override {
    return settings_->SetSettings(settings);
  }
  uvo::result_t GetSettings(pl::PipelineSettings* settings) noexcept override {
    return settings_->GetSettings(settings);
  }

 protected:
  // Members go in reverse order: settings, detector factory, lists, filters.
  ~PipelineProxy() = default;

 private:
  // Each member holds a reference of its own, so the Pipeline cannot go before all four are
  // released. The order of declaration fixes the order of release noted at the destructor.
  uvo::ref_ptr<pl::IPipelineFilters> filters_;
  uvo::ref_ptr<pl::IFilterInfoListAccess> lists_;
  uvo::ref_ptr<tm::IProtocolDetectorFactory> detectors_;
  uvo::ref_ptr<pl::ISettings> settings_;
};

// Registrations here take a TLS binding and yield a 64-bit cookie, where PipelineProxy yields a
// 32-bit id. The two are not interchangeable, and a cookie must not be narrowed on its way back to
// an Unregister method.
class Pipeline2Proxy : public uvo::object::Ifaces<pl::IPipelineFilters2> {
 public:
  explicit Pipeline2Proxy(const uvo::ObjectCreationParameters& caller) {
    // No settings or tag are added to this record, unlike in PipelineProxy, so both fields keep
    // their defaults.
    const uvo::ObjectCreationParameters params = LocatorOnly(caller);
    uvo::IObject* created = nullptr;
    pl::CreatePipeline2(&created, params);
    // As in PipelineProxy, ownership is taken before the query, so that a throw from QueryCreated
    // does not leak the object.
    const auto pipeline2 = uvo::ref_ptr<uvo::IObject>::adopt(created);
    filters_ = QueryCreated<pl::IPipelineFilters2>(pipeline2.get());
  }
  Pipeline2Proxy(const Pipeline2Proxy&) = delete;
  Pipeline2Proxy& operator=(const Pipeline2Proxy&) = delete;

  // The binding is passed on unread, so a null one reaches the held object as null and is judged
  // there.
  uvo::result_t RegisterRequestFilter(const pl::FilterDescriptor& descriptor, pl::IRequestFilterFactory* factory,
                                      const pl::TlsFilterBinding* binding,
                                      std::uint64_t* cookie) noexcept override {
    return filters_->RegisterRequestFilter(descriptor, factory, binding, cookie);
  }
  uvo::result_t UnregisterRequestFilter(std::uint64_t cookie) noexcept override {
    return filters_->UnregisterRequestFilter(cookie);
  }
  uvo::result_t RegisterResponseFilter(const pl::FilterDescriptor& descriptor, pl::IResponseFilterFactory* factory,
                                       const pl::TlsFilterBinding* binding,
                                       std::uint64_t* cookie) noexcept override {
    return filters_->RegisterResponseFilter(descriptor, factory, binding, cookie);
  }
  uvo::result_t UnregisterResponseFilter(std::uint64_t cookie) noexcept override {
    return filters_->UnregisterResponseFilter(cookie);
  }
  uvo::result_t RegisterLinkedFilters(const pl::FilterDescriptor& request, pl::IRequestFilterFactory* request_factory,
                                      const pl::FilterDescriptor& response,
                                      pl::IResponseFilterFactory* response_factory,
                                      const pl::TlsFilterBinding* binding,
                                      std::uint64_t* cookie) noexcept override {
    return filters_->RegisterLinkedFilters(request, request_factory, response, response_factory, binding, cookie);
  }
  uvo::result_t UnregisterLinkedFilters(std::uint64_t cookie) noexcept override {
    return filters_->UnregisterLinkedFilters(cookie);
  }

 protected:
  // Being protected, it keeps a proxy off the stack and out of a direct delete; proxies are made
  // through ObjectImpl in CreateProxy.
  ~Pipeline2Proxy() = default;

 private:
  uvo::ref_ptr<pl::IPipelineFilters2> filters_;
};

// Nothing is created here: the filters reached through this proxy belong to the host's
// Interceptor, and what is registered with them is not private to the proxy.
class InterceptorProxy : public uvo::object::Ifaces<http::IInterceptor, http::IInterceptor2> {
 public:
  // The host registers its Interceptor under the Interceptor's class id. A host Interceptor
  // without IInterceptor2 still serves GetPipelineFilters; GetPipelineFilters2 then answers
  // eNoInterface on both interfaces.
  explicit InterceptorProxy(const uvo::ObjectCreationParameters& caller)
      : interceptor_(uvo::LocateService<http::IInterceptor>(caller.locator, http::kInterceptorClassId)),
        interceptor2_(uvo::try_query_interface<http::IInterceptor2>(interceptor_.get())) {}
  InterceptorProxy(const InterceptorProxy&) = delete;
  InterceptorProxy& operator=(const InterceptorProxy&) = delete;

  uvo::result_t GetPipelineFilters(pl::IPipelineFilters** out) noexcept override {
    return interceptor_->GetPipelineFilters(out);
  }
  // Serves both IInterceptor and IInterceptor2.
  uvo::result_t GetPipelineFilters2(pl::IPipelineFilters2** out) noexcept override {
    // The pointer was settled once in the constructor, so the answer stays the same for the
    // proxy's whole life. The caller's pointer is cleared before the error is returned, so that no
    // stale value is read, and a null out is tolerated on this path.
    if (!interceptor2_) {
      if (out) *out = nullptr;
      return uvo::eNoInterface;
    }
    return interceptor2_->GetPipelineFilters2(out);
  }

 protected:
  // Members go in reverse order: IInterceptor2, then IInterceptor.
  ~InterceptorProxy() = default;

 private:
  // This must be declared before interceptor2_: members are initialised in order of declaration,
  // and the initialiser of interceptor2_ reads this one.
  uvo::ref_ptr<http::IInterceptor> interceptor_;
  // Null when the host's Interceptor does not offer IInterceptor2.
  uvo::ref_ptr<http::IInterceptor2> interceptor2_;
};

// Allocation and the live-object count come first; a throw from the constructor undoes what it
// acquired, the count and the memory before it leaves.
template <class Proxy>
void CreateProxy(uvo::IObject** out, const uvo::ObjectCreationParameters& params) {
  *out = uvo::detail::ObjectImpl<Proxy>::Create(params)->object();
}

}  // namespace

// The out pointer must not be null. It is written only after construction has succeeded, so a
// throw leaves the caller's value as it was.
void CreatePipelineProxy(uvo::IObject** out, const uvo::ObjectCreationParameters& params) {
  CreateProxy<PipelineProxy>(out, params);
}

void CreatePipeline2Proxy(uvo::IObject** out, const uvo::ObjectCreationParameters& params) {
  CreateProxy<Pipeline2Proxy>(out, params);
}

// The proxy's constructor reads only the locator from params, and through it the host's
// Interceptor must be found.
void CreateInterceptorProxy(uvo::IObject** out, const uvo::ObjectCreationParameters& params) {
  CreateProxy<InterceptorProxy>(out, params);
}

}  // namespace zul
