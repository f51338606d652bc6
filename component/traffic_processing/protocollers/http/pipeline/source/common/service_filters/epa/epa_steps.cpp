#include "component/traffic_processing/protocollers/http/pipeline/common/service_filters/epa/epa_steps.h"

#include "component/traffic_processing/traffic_monitor/connection_info_wrapper.h"
#include "component/traffic_processing/wrappers/app_ctrl/process.h"
#include "component/uvo/rtl/error_handling/exception.h"
#include "component/uvo/rtl/objclient.h"
#include "component/uvo/rtl/query_interface_cast.h"

namespace traffic_processing::protocollers::http::pipeline::service_filters {
namespace {

namespace tm = traffic_processing::traffic_monitor;
using tm::ConnectionInfoWrapper;

constexpr std::int32_t kFactoryQueryLine = 43;
constexpr std::uint16_t kUnauthorized = 401;
constexpr std::string_view kNtlm = "NTLM";
constexpr std::string_view kNegotiate = "Negotiate";
constexpr std::string_view kAuthorization = "Authorization";
constexpr std::string_view kWwwAuthenticate = "WWW-Authenticate";

constexpr bool IsBlank(char c) noexcept { return c == ' ' || c == '\t'; }

// The handler kept for the connection, with a reference of the caller's for the call: the
// handler may drop itself from the connection while it runs. An object that does not answer
// the handler's interface counts as none.
uvo::ref_ptr<IHttpEpaHandler> StoredHandler(tm::IConnectionInfoEx* connection) noexcept {
  return uvo::try_query_interface<IHttpEpaHandler>(connection->GetContext(tm::kContextEpaHandler));
}

void DropHandler(tm::IConnectionInfoEx* connection) noexcept {
  connection->SetContext(tm::kContextEpaHandler, nullptr);
}

uvo::ref_ptr<IHttpEpaHandlerFactory> QueryFactory(IHttpAuthFailureCounter* counter) {
  void* p = nullptr;
  // A success without an interface is the query's failure too.
  if (uvo::failed(counter->QueryInterface(IHttpEpaHandlerFactory::iid, &p)) || !p) {
    throw uvo::BadQueryInterfaceException(uvo::detail::kObjclientFile, kFactoryQueryLine, "Can't query interface",
                                          IHttpEpaHandlerFactory::iid);
  }
  return uvo::ref_ptr<IHttpEpaHandlerFactory>::adopt(static_cast<IHttpEpaHandlerFactory*>(p));
}

// Steps 3 to 5 of the request side: the stored handler, else a new one from the factory.
void RunRequestHandler(uvo::ITracer* tracer, http_parser::IRequestHeader& request, tm::IConnectionInfoEx* connection,
                       IHttpAuthFailureCounter* counter) {
  if (uvo::ref_ptr<IHttpEpaHandler> handler = StoredHandler(connection)) {
    handler->ProcessRequest(request);
    return;
  }
  uvo::ref_ptr<IHttpEpaHandlerFactory> factory = QueryFactory(counter);
  const auto handler = uvo::ref_ptr<IHttpEpaHandler>::adopt(factory->CreateHandler(tracer, request, connection));
  // Also none: a connection whose factory made no handler asks again with its next request.
  connection->SetContext(tm::kContextEpaHandler, handler.get());
  factory.reset();
  if (handler) handler->ProcessRequest(request);
}

}  // namespace

void ProcessHttpAuthorizations(uvo::ITracer* tracer, http_parser::IRequestHeader& request,
                               tm::IConnectionInfoEx* connection, IHttpAuthFailureCounter* counter) noexcept {
  constexpr const char* kContext = "ProcessHttpAuthorizations";
  if (!counter) return;
  try {
    if (!ConnectionInfoWrapper::IsSsl(connection) || !counter->IsEpaEnabled()) return;
  } catch (...) {
    // Nothing ran that could have bound a token: nothing to count, nothing to drop.
    uvo::trace_exception_and_get_result(tracer, kContext);
    return;
  }
  try {
    RunRequestHandler(tracer, request, connection, counter);
  } catch (...) {
    uvo::trace_exception_and_get_result(tracer, kContext);
    try {
      RegisterChannelBindingFailure(tracer, counter, connection);
    } catch (...) {
      uvo::trace_exception_and_get_result(tracer, "RegisterChannelBindingFailure");
    }
    DropHandler(connection);
  }
}

bool ProcessHttpAuthorizationsResponse(uvo::ITracer* tracer, const http_parser::IRequestHeader& request,
                                       const http_parser::IResponseHeader& response, tm::IConnectionInfoEx* connection,
                                       IHttpAuthFailureCounter* counter) {
  if (!counter || !ConnectionInfoWrapper::IsSsl(connection)) return false;
  // With EPA disabled no handler exists and the heuristic decides.
  const uvo::ref_ptr<IHttpEpaHandler> handler = StoredHandler(connection);
  const bool failed = handler ? !ProcessResponseByHandler(tracer, handler.get(), response, connection, counter)
                              : IsAuthorizationRejected(request, response);
  return failed && RegisterChannelBindingFailure(tracer, counter, connection);
}

bool ProcessResponseByHandler(uvo::ITracer* tracer, IHttpEpaHandler* handler,
                              const http_parser::IResponseHeader& response, tm::IConnectionInfoEx* connection,
                              IHttpAuthFailureCounter* counter) noexcept {
  try {
    if (handler->ProcessResponse(response, counter) == 1) DropHandler(connection);
    return true;
  } catch (...) {
    uvo::trace_exception_and_get_result(tracer, "ProcessResponseByHandler");
    DropHandler(connection);
    return false;
  }
}

void ReadAuthSchemeFlags(std::string_view value, AuthSchemeFlags& flags) noexcept {
  if (value.empty()) return;
  std::size_t end = 0;
  while (end < value.size() && !IsBlank(value[end])) ++end;
  const std::string_view scheme = value.substr(0, end);
  const bool ntlm = scheme == kNtlm;
  const bool negotiate = scheme == kNegotiate;
  if (!ntlm && !negotiate) return;
  flags.ntlm |= ntlm;
  flags.negotiate |= negotiate;
  // Any separator after the scheme starts a second part, even an empty last one.
  flags.token |= end < value.size();
}

bool IsAuthorizationRejected(const http_parser::IRequestHeader& request,
                             const http_parser::IResponseHeader& response) {
  if (response.GetStatusCode() != kUnauthorized) return false;
  http_parser::FieldValues challenges;
  response.GetFieldValues(kWwwAuthenticate, challenges);
  AuthSchemeFlags offered;
  for (std::string_view challenge : challenges) ReadAuthSchemeFlags(challenge, offered);
  if ((!offered.ntlm && !offered.negotiate) || offered.token) return false;
  AuthSchemeFlags sent;
  ReadAuthSchemeFlags(request.GetField(kAuthorization), sent);
  return sent.token && ((sent.ntlm && offered.ntlm) || (sent.negotiate && offered.negotiate));
}

std::uint16_t EndpointPort(const helpers::IpEndpoint& endpoint) noexcept {
  if (endpoint.family == 4) return endpoint.v4.port;
  if (endpoint.family == 6) return endpoint.v6.port;
  return 0;
}

AuthFailureKey GetAuthFailureKey(uvo::IObject* process, tm::IConnectionInfoEx* connection) {
  AuthFailureKey key;
  key.process = wrappers::ProcessWrapper::GetProcessIdentity(process);
  key.host = ConnectionInfoWrapper::GetRemoteHost(connection);
  key.port = EndpointPort(ConnectionInfoWrapper::GetRemoteAddress(connection));
  return key;
}

bool RegisterChannelBindingFailure(uvo::ITracer* tracer, IHttpAuthFailureCounter* counter,
                                   tm::IConnectionInfoEx* connection) {
  const AuthFailureKey key = GetAuthFailureKey(connection->GetProcess(), connection);
  bool reached = false;
  const std::uint32_t count = counter->RegisterFailure(key.process.id, key.process.image_path, key.host.data(),
                                                       key.host.size(), key.port, &reached);
  uvo::trace::write(tracer, uvo::kTraceInfo, "Failed channel binding authorizations: ", count, " for host: ", key.host,
                    ":", key.port);
  return reached;
}

void AddToAutoExcludes(uvo::ITracer* tracer, IAutoExclusion* exclusion, tm::IConnectionInfoEx* connection,
                       std::string_view url_host) {
  uvo::trace::write(tracer, uvo::kTraceInfo, "Blocked fully by filter ChannelBinding, adding to autoexcludes: ",
                    url_host);
  if (!exclusion) {
    uvo::trace::write(tracer, uvo::kTraceError, "No auto-exclusion service: the host is not excluded");
    return;
  }
  const uvo::types::string_t host(url_host);
  const std::uint16_t port = EndpointPort(connection->GetRemoteAddressValue());
  exclusion->Exclude(connection->GetProcess(), host, port, kAutoExclusionArguments.first,
                     kAutoExclusionArguments.second, kAutoExclusionArguments.third);
}

}  // namespace traffic_processing::protocollers::http::pipeline::service_filters
