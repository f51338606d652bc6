#pragma once
// How the HTTP/1 processor makes the sessions of its messages. The module's own sessions stand
// behind DefaultHttp1SessionFactories(); tests put sessions of their own behind the processor.
#include <functional>
#include <memory>

#include "component/traffic_processing/helpers/url_services.h"
#include "component/traffic_processing/protocollers/common/internal_url.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/request_header.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/response_header.h"
#include "component/traffic_processing/protocollers/http/message_header.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/data_session_settings.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/exchange_context.h"
#include "component/traffic_processing/protocollers/http/pipeline/http1/http1_processor.h"
#include "component/traffic_processing/traffic_monitor/connection_info_interface.h"
#include "component/traffic_processing/traffic_monitor/trusted_urls/trusted_urls_service.h"
#include "component/uvo/trace/tracer.h"

namespace traffic_processing::protocollers::http::pipeline {

// Each function returns the new session or throws. The tracer, the services record's pointers
// and the settings outlive the session.
struct Http1SessionFactories {
  // A request head was parsed. `held`: older requests are held by their filters, so this one
  // waits behind them from the start: the session answers IsHeld true before its data session
  // exists (the processor calls OnQueued right after), and nothing of it goes out before
  // Unhold.
  std::function<std::shared_ptr<IHttp1RequestSession>(
      uvo::ITracer* tracer, const Http1RequestSessionServices& services, const DataSessionSettings& settings,
      std::shared_ptr<http_parser::IRequestHeader> head, std::shared_ptr<const IInternalUrl> url, bool held)>
      create_request;
  // A final response head was parsed for `request`, whose exchange it reads; the session keeps
  // the request (and its exchange) until it goes.
  std::function<std::shared_ptr<IHttp1ResponseSession>(
      uvo::ITracer* tracer, const Http1ResponseSessionServices& services, const DataSessionSettings& settings,
      std::shared_ptr<IHttp1RequestSession> request, std::shared_ptr<http_parser::IResponseHeader> head)>
      create_response;
  // The same, for a request that a filter already answered: the server's response is read and
  // dropped.
  std::function<std::shared_ptr<IHttp1ResponseSession>(
      uvo::ITracer* tracer, const Http1ResponseSessionServices& services, const DataSessionSettings& settings,
      std::shared_ptr<IHttp1RequestSession> request, std::shared_ptr<http_parser::IResponseHeader> head)>
      create_dummy_response;
  // Whether a filter's own answer to the request of `exchange` hands the connection to protocol
  // detection (200 to CONNECT, 101), with what that leaves on the connection recorded; the
  // response sessions' check over a filter-made header.
  std::function<bool(uvo::ITracer* tracer, IResponseMessageHeader& response, ExchangeContext& exchange,
                     traffic_monitor::IConnectionInfoEx* connection, helpers::UrlFormatterService* url_formatter,
                     helpers::UrlTechnical2Service* url_technical2, traffic_monitor::TrustedUrlsService* trusted_urls,
                     IWebSocketSkip* web_socket_skip)>
      check_filter_response;
};

// The module's own sessions (Http1RequestSession, Http1ResponseSession and its dummy).
const Http1SessionFactories& DefaultHttp1SessionFactories();

}  // namespace traffic_processing::protocollers::http::pipeline
