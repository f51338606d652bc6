/*
 * Supplies the standard set of functions that create HTTP/1 request and response sessions and
 * check for a protocol switch, so that code holding an Http1SessionFactories does not name the
 * concrete classes.
 */
#include "component/traffic_processing/protocollers/http/pipeline/http1/session_factories.h"

#include "component/traffic_processing/protocollers/http/pipeline/http1/request_session.h"
#include "component/traffic_processing/protocollers/http/pipeline/http1/response_session.h"

namespace traffic_processing::protocollers::http::pipeline {

// Returns the same object on each call. It is built on the first call, which C++ makes thread-safe
// for a local static, and the reference stays valid until the program exits.
const Http1SessionFactories& DefaultHttp1SessionFactories() {
  // The entries are matched to the members by position. The second and third have identical
  // signatures and differ only in the class they create, so swapping them would not show up as a
  // type mismatch, but normal responses would then run with the NullDataSession.
  static const Http1SessionFactories factories{
      [](uvo::ITracer* tracer, const Http1RequestSessionServices& services, const DataSessionSettings& settings,
         std::shared_ptr<http_parser::IRequestHeader> head, std::shared_ptr<const IInternalUrl> url,
         bool held) -> std::shared_ptr<IHttp1RequestSession> {
        return std::make_shared<Http1RequestSession>(tracer, services, settings, std::move(head), std::move(url), held);
      },
      [](uvo::ITracer* tracer, const Http1ResponseSessionServices& services, const DataSessionSettings& settings,
         std::shared_ptr<IHttp1RequestSession> request,
         std::shared_ptr<http_parser::IResponseHeader> head) -> std::shared_ptr<IHttp1ResponseSession> {
        return std::make_shared<Http1ResponseSession>(tracer, services, settings, std::move(request), std::move(head));
      },
      [](uvo::ITracer* tracer, const Http1ResponseSessionServices& services, const DataSessionSettings& settings,
         std::shared_ptr<IHttp1RequestSession> request,
         std::shared_ptr<http_parser::IResponseHeader> head) -> std::shared_ptr<IHttp1ResponseSession> {
        return std::make_shared<Http1ResponseSessionDummy>(tracer, services, settings, std::move(request),
                                                           std::move(head));
      },
      [](uvo::ITracer* tracer, IResponseMessageHeader& response, ExchangeContext& exchange,
         traffic_monitor::IConnectionInfoEx* connection, helpers::UrlFormatterService* url_formatter,
         helpers::UrlTechnical2Service* url_technical2, traffic_monitor::TrustedUrlsService* trusted_urls,
         IWebSocketSkip* web_socket_skip) -> bool {
        // The IResponseMessageHeader argument selects the overload for heads in filter form.
        return CheckConnectOrUpgrade(tracer, response, exchange, connection, url_formatter, url_technical2,
                                     trusted_urls, web_socket_skip);
      },
  };
  return factories;
}

}  // namespace traffic_processing::protocollers::http::pipeline
