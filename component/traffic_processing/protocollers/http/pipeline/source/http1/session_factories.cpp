#include "component/traffic_processing/protocollers/http/pipeline/http1/session_factories.h"

#include "component/uvo/rtl/error_handling/exception.h"

namespace traffic_processing::protocollers::http::pipeline {
namespace {

constexpr const char* kFile = "component/traffic_processing/protocollers/http/pipeline/source/http1/session_factories";
constexpr std::int32_t kLineNoSession = 16;

[[noreturn]] void NoSession() { throw uvo::ResultCodeException(kFile, kLineNoSession, uvo::eNotImplemented); }

}  // namespace

const Http1SessionFactories& DefaultHttp1SessionFactories() {
  static const Http1SessionFactories factories{
      [](uvo::ITracer*, const Http1RequestSessionServices&, const DataSessionSettings&,
         std::shared_ptr<http_parser::IRequestHeader>, std::shared_ptr<const IInternalUrl>,
         bool) -> std::shared_ptr<IHttp1RequestSession> { NoSession(); },
      [](uvo::ITracer*, const Http1ResponseSessionServices&, const DataSessionSettings&,
         std::shared_ptr<IHttp1RequestSession>,
         std::shared_ptr<http_parser::IResponseHeader>) -> std::shared_ptr<IHttp1ResponseSession> { NoSession(); },
      [](uvo::ITracer*, const Http1ResponseSessionServices&, const DataSessionSettings&,
         std::shared_ptr<IHttp1RequestSession>,
         std::shared_ptr<http_parser::IResponseHeader>) -> std::shared_ptr<IHttp1ResponseSession> { NoSession(); },
      [](uvo::ITracer*, IResponseMessageHeader&, ExchangeContext&, traffic_monitor::IConnectionInfoEx*,
         helpers::UrlFormatterService*, helpers::UrlTechnical2Service*, traffic_monitor::TrustedUrlsService*,
         IWebSocketSkip*) -> bool { NoSession(); },
  };
  return factories;
}

}  // namespace traffic_processing::protocollers::http::pipeline
