#pragma once
// The module's EPA handler of one decrypted TLS connection: it runs the client's NTLM or
// Negotiate handshake a second time through the authentication back end, on behalf of the
// client process and bound to the real server's certificate, and puts each new token into the
// request's "Authorization". A response either carries the server's next challenge, or ends the
// handshake, which clears the failure count of the process, host and port.
//
// Every framework exception that passes through gets the EPA properties (below) and is reported
// to the statistics aggregator before it goes on. Tokens and field values are credentials: the
// traces show their length only.
#include <cstdint>
#include <memory>

#include "component/statistics/statistics_agregator_interface.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/service_filters/epa/auth_value.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/service_filters/epa/channel_binding.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/service_filters/epa/http_epa_auth_provider.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/service_filters/epa/http_epa_interfaces.h"
#include "component/traffic_processing/traffic_monitor/connection_info_interface.h"
#include "component/uvo/rtl/object.h"
#include "component/uvo/trace/tracer.h"
#include "component/uvo/types/string.h"

namespace traffic_processing::protocollers::http::pipeline::service_filters::epa {

// Result codes of the handler's failures.
constexpr uvo::result_t kEpaUnexpectedAuthValue = 0xA5539001;
constexpr uvo::result_t kEpaNegotiateMismatch = 0xA5539002;
constexpr uvo::result_t kEpaNotGeneratedYet = 0xA5539003;
constexpr uvo::result_t kEpaNoChallenge = 0xA5539004;
constexpr uvo::result_t kEpaSpnMismatch = 0xA5539006;
constexpr uvo::result_t kEpaUserMismatch = 0xA5539007;

// The EPA properties of a failure, and the one a failed first token adds.
constexpr const char* kEpaCertAlgoNidProperty = "tp.epa.cert_algo_nid";
constexpr const char* kEpaNegotiateTypeProperty = "tp.epa.negotiate_type";
constexpr const char* kEpaAuthSchemeProperty = "tp.epa.auth_scheme";
constexpr const char* kEpaDomainProperty = "tp.epa.domain";
constexpr const char* kEpaSpnProperty = "tp.epa.spn";
constexpr const char* kEpaGeneratedNegotiateTypeProperty = "tp.epa.gen_negotiate_type";
constexpr const char* kEpaOriginalSpnProperty = "tp.epa.original_spn";

class HttpEpaHandler : public uvo::object::Ifaces<IHttpEpaHandler>, private uvo::TracerProvider {
 public:
  static constexpr const char* kFile =
      "component/traffic_processing/protocollers/http/pipeline/source/common/service_filters/epa/http_epa_handler";
  static constexpr std::int32_t kUnexpectedAuthValueLine = 259;
  static constexpr std::int32_t kNegotiateMismatchLine = 292;
  static constexpr std::int32_t kNotAuthenticateLine = 301;
  static constexpr std::int32_t kSpnMismatchLine = 307;
  static constexpr std::int32_t kUserMismatchLine = 321;
  static constexpr std::int32_t kNotGeneratedYetLine = 346;
  static constexpr std::int32_t kNoChallengeLine = 360;

  struct Parameters {
    uvo::ITracer* tracer;  // the connection's; the handler traces through prefixes of its own
    uvo::IObject* process;  // the client process, not null
    std::shared_ptr<statistics::IStatisticsAgregator> agregator;
    traffic_monitor::IConnectionInfoEx* connection;  // outlives the handler
    IHttpEpaAuthProvider* back_end;  // asked for the context during construction only
    NegotiateType negotiate_type;
    uvo::types::string_t service_principal_name;
    ChannelBinding channel_binding;
    std::int32_t certificate_signature_nid;
  };

  // Creates the back end's context under impersonation of the client process.
  explicit HttpEpaHandler(Parameters&& parameters);
  ~HttpEpaHandler();

  void ProcessRequest(http_parser::IRequestHeader& request) override;
  std::uint32_t ProcessResponse(const http_parser::IResponseHeader& response,
                                IHttpAuthFailureCounter* counter) override;

 private:
  // Adds the EPA properties to the exception being handled and reports it; the caller rethrows.
  void ReportFailure(uvo::exception& failure) const;
  void Request(http_parser::IRequestHeader& request);
  std::uint32_t Response(const http_parser::IResponseHeader& response, IHttpAuthFailureCounter* counter);

  bool generated_ = false;
  uvo::types::string_t server_challenge_;
  uvo::types::string_t auth_scheme_;
  const uvo::types::string_t service_principal_name_;
  const uvo::ref_ptr<uvo::IObject> process_;
  std::unique_ptr<IHttpEpaAuthContext> context_;
  const NegotiateType negotiate_type_;
  const std::int32_t certificate_signature_nid_;
  const std::shared_ptr<statistics::IStatisticsAgregator> agregator_;
  traffic_monitor::IConnectionInfoEx* const connection_;
};

using HttpEpaHandlerObject = uvo::detail::ObjectImpl<HttpEpaHandler>;

}  // namespace traffic_processing::protocollers::http::pipeline::service_filters::epa
