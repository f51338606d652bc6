#pragma once
// The EPA steps that the data sessions run on every message of a decrypted TLS connection.
// A client binds its NTLM or Negotiate token to the channel it sees, which is the module's
// certificate; a server that checks the binding then rejects it. The request step lets the
// connection's EPA handler (context key 3) rebind the "Authorization"; the response step lets
// the handler judge the answer, or recognises a rejection itself, and counts each failure per
// client process, host and port. When the counter reports its threshold reached, the response
// data session runs AddToAutoExcludes and blocks the exchange.
//
// Callers hold the connection's mutex, which serialises the handler of a connection across its
// HTTP/2 streams. The counter may be null (a host without one): nothing is then asked or counted.
#include <cstdint>
#include <string_view>

#include "component/traffic_processing/protocollers/http/http_parser/common/request_header.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/response_header.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/service_filters/epa/http_epa_interfaces.h"
#include "component/traffic_processing/protocollers/http/pipeline/component/host_services.h"
#include "component/traffic_processing/traffic_monitor/connection_info_interface.h"
#include "component/uvo/trace/tracer.h"

namespace traffic_processing::protocollers::http::pipeline::service_filters {

// Request data session, for every request after its header rewrites and before its session is
// built. Never throws: a failure is traced, counted when it came from the handler, and drops
// the handler, so that the next request starts afresh; the request goes on as the handler left
// it.
void ProcessHttpAuthorizations(uvo::ITracer* tracer, http_parser::IRequestHeader& request,
                               traffic_monitor::IConnectionInfoEx* connection, IHttpAuthFailureCounter* counter) noexcept;

// Response data session, for every response once its session is built. True when a failure
// was counted and the counter reports its threshold reached. Failures of the TLS query and of
// the failure registration propagate.
bool ProcessHttpAuthorizationsResponse(uvo::ITracer* tracer, const http_parser::IRequestHeader& request,
                                       const http_parser::IResponseHeader& response,
                                       traffic_monitor::IConnectionInfoEx* connection,
                                       IHttpAuthFailureCounter* counter);

// The handler's judgement of a response: false when it failed (traced, handler dropped). A
// finished handler (ProcessResponse answering 1) is dropped too.
bool ProcessResponseByHandler(uvo::ITracer* tracer, IHttpEpaHandler* handler,
                              const http_parser::IResponseHeader& response,
                              traffic_monitor::IConnectionInfoEx* connection, IHttpAuthFailureCounter* counter) noexcept;

// Scheme flags of authentication field values.
struct AuthSchemeFlags {
  bool ntlm = false;
  bool negotiate = false;
  bool token = false;
};

// One field value, split at runs of blanks and tabs: a first part of exactly "NTLM" or
// "Negotiate" (case-sensitive) sets its flag, and a second part sets `token`. A separator at
// the start gives an empty first part; one at the end an empty last part.
void ReadAuthSchemeFlags(std::string_view value, AuthSchemeFlags& flags) noexcept;

// Without a handler: whether a 401 rejects the request's NTLM or Negotiate token, its
// "WWW-Authenticate" offering the same scheme again without a token.
bool IsAuthorizationRejected(const http_parser::IRequestHeader& request, const http_parser::IResponseHeader& response);

// What the counter keys a failure by: the client process's id and image path, the remote host
// (its name, else its address as text) and the remote port. A null process raises
// uvo::CheckFailedException before anything is called.
struct AuthFailureKey {
  wrappers::ProcessIdentity process;
  uvo::types::string_t host;
  std::uint16_t port = 0;
};
AuthFailureKey GetAuthFailureKey(uvo::IObject* process, traffic_monitor::IConnectionInfoEx* connection);

// The port of an IPv4 or IPv6 endpoint; 0 for any other family.
std::uint16_t EndpointPort(const helpers::IpEndpoint& endpoint) noexcept;

// Counts one failed authorization for the connection's client process, remote host and port;
// answers the counter's threshold-reached flag. A connection without a client process raises
// uvo::CheckFailedException before anything is called.
bool RegisterChannelBindingFailure(uvo::ITracer* tracer, IHttpAuthFailureCounter* counter,
                                   traffic_monitor::IConnectionInfoEx* connection);

// The threshold action: traces the host and asks the auto-exclusion service (null when the host
// offers none; then only an error is traced) to exclude it for the connection's client process
// and remote port. `url_host` is the host part of the exchange's URL (GetUrlHost), empty when
// there is none. Setting the exchange's state to blocked is the caller's part.
void AddToAutoExcludes(uvo::ITracer* tracer, IAutoExclusion* exclusion, traffic_monitor::IConnectionInfoEx* connection,
                       std::string_view url_host);

}  // namespace traffic_processing::protocollers::http::pipeline::service_filters
