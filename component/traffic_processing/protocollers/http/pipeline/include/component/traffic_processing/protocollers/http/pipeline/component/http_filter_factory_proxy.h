#pragma once
// What Pipeline2 registers in place of a host's filter factory: the filter runs on plain
// connections and on TLS connections that the bound TLS filter decodes (the connection carries
// the binding id as a tag), and is skipped on other TLS connections.
#include <cstdint>

#include "component/traffic_processing/protocollers/http/pipeline/common/filter_factory.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/filter_session.h"
#include "component/traffic_processing/traffic_monitor/connection_info_interface.h"
#include "component/uvo/rtl/object.h"
#include "component/uvo/trace/tracer.h"

namespace traffic_processing::protocollers::http::pipeline {

template <class F, class S>
class HttpFilterFactoryProxy : public uvo::object::Ifaces<F>, private uvo::TracerProvider {
 public:
  // A new proxy with one reference, counted among the module's live objects. `factory` must
  // not be null.
  static uvo::ref_ptr<F> Create(uvo::ITracer* tracer, std::uint32_t binding_id, F* factory) {
    auto* object = uvo::detail::ObjectImpl<HttpFilterFactoryProxy>::Create(tracer, binding_id, factory);
    return uvo::ref_ptr<F>::adopt(static_cast<F*>(object));
  }

  HttpFilterFactoryProxy(uvo::ITracer* tracer, std::uint32_t binding_id, F* factory) noexcept
      : uvo::TracerProvider(tracer), binding_id_(binding_id), factory_(factory) {}
  HttpFilterFactoryProxy(const HttpFilterFactoryProxy&) = delete;
  HttpFilterFactoryProxy& operator=(const HttpFilterFactoryProxy&) = delete;

  uvo::result_t CreateFilter(S* session, IHttpFilter** filter) noexcept override {
    // Without a connection the TLS rule cannot be applied, and a session that claims success
    // without one would otherwise be dereferenced.
    if (!session) return uvo::eUnexpected;
    uvo::ref_ptr<traffic_monitor::IConnectionInfo> connection;
    if (uvo::failed(session->GetConnectionInfo(connection.put())) || !connection) return uvo::eUnexpected;
    bool tls = false;
    if (uvo::failed(connection->IsTls(&tls))) return uvo::eUnexpected;
    if (!tls) return factory_->CreateFilter(session, filter);
    // The host answers IConnectionInfo and IConnectionInfoEx with one table, so the tag query
    // of the extended interface is there.
    auto* extended = static_cast<traffic_monitor::IConnectionInfoEx*>(connection.get());
    if (extended->HasTag(binding_id_)) return factory_->CreateFilter(session, filter);
    uvo::trace::write(GetTracer(), uvo::kTraceInfo, "No SSL filter DECODE");
    return uvo::sFalse;
  }

 protected:
  ~HttpFilterFactoryProxy() = default;

 private:
  const std::uint32_t binding_id_;  // 0 when no binding was made
  const uvo::ref_ptr<F> factory_;
};

using HttpRequestFilterFactoryProxy = HttpFilterFactoryProxy<IRequestFilterFactory, IRequestFilterSession>;
using HttpResponseFilterFactoryProxy = HttpFilterFactoryProxy<IResponseFilterFactory, IResponseFilterSession>;

}  // namespace traffic_processing::protocollers::http::pipeline
