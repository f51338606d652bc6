#include "component/traffic_processing/protocollers/http/pipeline/http2/session.h"

#include "component/uvo/rtl/error_handling/exception.h"

namespace traffic_processing::protocollers::http::pipeline {
namespace {

constexpr const char* kFile = "component/traffic_processing/protocollers/http/pipeline/source/http2/session_factories";
constexpr std::int32_t kLineNoSession = 17;

[[noreturn]] void NoSession() { throw uvo::ResultCodeException(kFile, kLineNoSession, uvo::eNotImplemented); }

}  // namespace

const Http2SessionFactories& DefaultHttp2SessionFactories() {
  static const Http2SessionFactories factories{
      [](uvo::ITracer*, std::uint32_t, const Http2SessionContext&, const DataSessionSettings*, IStreamSourceOutput&,
         IStreamSourceOutput&, std::shared_ptr<http_parser::hpack::IHeader>, bool) -> Http2SessionPtr { NoSession(); },
      [](uvo::ITracer*, std::uint32_t, std::uint32_t, const Http2SessionContext&, const DataSessionSettings*,
         IStreamSourceOutput&, IStreamSourceOutput&, std::shared_ptr<http_parser::hpack::IHeader>) -> Http2SessionPtr {
        NoSession();
      },
      [](uvo::ITracer*, const Http2SessionContext&, const DataSessionSettings*, IStreamSourceOutput&,
         IStreamSourceOutput&, ExchangeContext&&) -> Http2SessionPtr { NoSession(); },
      [](uvo::ITracer*, std::uint32_t, const Http2TunnelContext&, IStreamSourceOutput&, IStreamSourceOutput&,
         uvo::types::string_t, std::unique_ptr<IProtocolDetectInfo>) -> Http2SessionPtr { NoSession(); },
  };
  return factories;
}

}  // namespace traffic_processing::protocollers::http::pipeline
