#pragma once
// Creates the EPA handler of a connection for a request whose "Authorization" opens an NTLM or
// Negotiate handshake: it names the service, takes the real server's certificate from the
// connection's TLS information and binds the handler to it. Without a back end it creates
// none.
#include <cstdint>
#include <memory>

#include "component/statistics/statistics_agregator_interface.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/service_filters/epa/auth_value.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/service_filters/epa/http_epa_auth_provider.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/service_filters/epa/http_epa_interfaces.h"
#include "component/traffic_processing/traffic_monitor/connection_info_interface.h"
#include "component/uvo/rtl/object.h"
#include "component/uvo/types/vector.h"

namespace traffic_processing::protocollers::http::pipeline::service_filters::epa {

using SignatureNidList = uvo::types::vector_t<std::int32_t>;

// Type 1: "HTTP/" and the remote host, with ":" and the port unless it is 443. Type 2: the
// ticket's service name ("HTTP/host"); raises when the ticket cannot be read.
uvo::types::string_t MakeServicePrincipalName(NegotiateType type, const ParsedAuthValue& parsed,
                                              traffic_monitor::IConnectionInfoEx* connection);

class HttpEpaHandlerFactory : public uvo::object::Ifaces<IHttpEpaHandlerFactory> {
 public:
  static constexpr const char* kFile =
      "component/traffic_processing/protocollers/http/pipeline/source/common/service_filters/epa/"
      "http_epa_handler_factory";
  static constexpr std::int32_t kNoProcessLine = 58;

  // `back_end` may be empty. The NID lists choose the channel binding's hash.
  static uvo::ref_ptr<HttpEpaHandlerFactory> Create(std::unique_ptr<IHttpEpaAuthProvider> back_end,
                                                    std::shared_ptr<statistics::IStatisticsAgregator> agregator,
                                                    SignatureNidList sha384_nids, SignatureNidList sha512_nids);

  // Null when there is no back end or the request opens no handshake. A connection without a
  // client process raises uvo::CheckFailedException (line 58); one without a server
  // certificate the TLS information's failures.
  IHttpEpaHandler* CreateHandler(uvo::ITracer* tracer, const http_parser::IRequestHeader& request,
                                 traffic_monitor::IConnectionInfoEx* connection) override;

 protected:
  HttpEpaHandlerFactory(std::unique_ptr<IHttpEpaAuthProvider> back_end,
                        std::shared_ptr<statistics::IStatisticsAgregator> agregator, SignatureNidList sha384_nids,
                        SignatureNidList sha512_nids);
  ~HttpEpaHandlerFactory();

 private:
  const std::unique_ptr<IHttpEpaAuthProvider> back_end_;
  const std::shared_ptr<statistics::IStatisticsAgregator> agregator_;
  const SignatureNidList sha384_nids_;
  const SignatureNidList sha512_nids_;
};

}  // namespace traffic_processing::protocollers::http::pipeline::service_filters::epa
