#include "component/traffic_processing/protocollers/http/pipeline/common/service_filters/epa/http_epa_handler_factory.h"

#include <openssl/x509.h>

#include <string>

#include "component/traffic_processing/protocollers/http/pipeline/common/service_filters/epa/channel_binding.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/service_filters/epa/epa_steps.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/service_filters/epa/http_epa_handler.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/service_filters/epa/spnego_init_token_parser.h"
#include "component/traffic_processing/protocollers/ssl/connection_info_wrapper.h"
#include "component/traffic_processing/traffic_monitor/connection_info_wrapper.h"
#include "component/uvo/rtl/error_handling/exception.h"

namespace traffic_processing::protocollers::http::pipeline::service_filters::epa {
namespace {

using uvo::types::string_t;

constexpr std::string_view kAuthorization = "Authorization";
// The default port of "https", left out of the name (RFC 4559 section 4 names "HTTP/host").
constexpr std::uint16_t kHttpsPort = 443;

string_t HostServiceName(traffic_monitor::IConnectionInfoEx* connection) {
  string_t name("HTTP/");
  name.append(traffic_monitor::ConnectionInfoWrapper::GetRemoteHost(connection).view());
  const std::uint16_t port = EndpointPort(connection->GetRemoteAddressValue());
  if (port != kHttpsPort) {
    name.push_back(':');
    name.append(std::string_view(std::to_string(port)));
  }
  return name;
}

}  // namespace

string_t MakeServicePrincipalName(NegotiateType type, const ParsedAuthValue& parsed,
                                  traffic_monitor::IConnectionInfoEx* connection) {
  if (type == NegotiateType::kSpnegoInit) return GetKerberosServicePrincipal(parsed.decoded_bytes());
  return HostServiceName(connection);
}

uvo::ref_ptr<HttpEpaHandlerFactory> HttpEpaHandlerFactory::Create(
    std::unique_ptr<IHttpEpaAuthProvider> back_end, std::shared_ptr<statistics::IStatisticsAgregator> agregator,
    SignatureNidList sha384_nids, SignatureNidList sha512_nids) {
  return uvo::ref_ptr<HttpEpaHandlerFactory>::adopt(uvo::detail::ObjectImpl<HttpEpaHandlerFactory>::Create(
      std::move(back_end), std::move(agregator), std::move(sha384_nids), std::move(sha512_nids)));
}

HttpEpaHandlerFactory::HttpEpaHandlerFactory(std::unique_ptr<IHttpEpaAuthProvider> back_end,
                                             std::shared_ptr<statistics::IStatisticsAgregator> agregator,
                                             SignatureNidList sha384_nids, SignatureNidList sha512_nids)
    : back_end_(std::move(back_end)),
      agregator_(std::move(agregator)),
      sha384_nids_(std::move(sha384_nids)),
      sha512_nids_(std::move(sha512_nids)) {}

HttpEpaHandlerFactory::~HttpEpaHandlerFactory() = default;

IHttpEpaHandler* HttpEpaHandlerFactory::CreateHandler(uvo::ITracer* tracer, const http_parser::IRequestHeader& request,
                                                      traffic_monitor::IConnectionInfoEx* connection) {
  if (!back_end_) return nullptr;
  const ParsedAuthValue parsed = ParseAuthValue(request.GetField(kAuthorization));
  const NegotiateType type = GetNegotiateType(parsed);
  if (type == NegotiateType::kNone) return nullptr;

  uvo::IObject* process = connection->GetProcess();
  if (!process) throw uvo::CheckFailedException(kFile, kNoProcessLine);
  string_t principal;
  try {
    principal = MakeServicePrincipalName(type, parsed, connection);
  } catch (uvo::exception& failure) {
    // A ticket that cannot be read still gets a handler, named after the connection.
    principal = HostServiceName(connection);
    failure.set_text_property(kEpaSpnProperty, principal.view());
    agregator_->ReportError(connection);
  }

  // The holder keeps the certificate while the binding is computed.
  const ssl::ServerCertificate server = ssl::TlsConnectionInfoWrapper::GetServerCertificate(connection);
  const std::int32_t signature_nid = X509_get_signature_nid(server.certificate);
  ChannelBinding binding = GetChannelBinding(
      tracer, server.certificate,
      ChooseChannelBindingHash(server.certificate, {sha384_nids_.data(), sha384_nids_.size()},
                               {sha512_nids_.data(), sha512_nids_.size()}));

  return HttpEpaHandlerObject::Create(HttpEpaHandler::Parameters{tracer, process, agregator_, connection,
                                                                 back_end_.get(), type, std::move(principal),
                                                                 std::move(binding), signature_nid});
}

}  // namespace traffic_processing::protocollers::http::pipeline::service_filters::epa
