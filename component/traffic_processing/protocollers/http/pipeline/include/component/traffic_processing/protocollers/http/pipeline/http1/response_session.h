#pragma once
// One HTTP/1 server response from its head to its last body byte: the session undoes the
// body's transfer coding, runs the response filters through its data session and writes what
// they let through to the client. The dummy kind reads and drops the server's response to a
// request that a filter already answered. A response that switches protocols (200 to CONNECT,
// 101) hands the connection back to detection once its head went out, after recording what a
// web-socket or h2c upgrade leaves for what follows.
#include <cstdint>
#include <memory>
#include <optional>

#include "component/traffic_processing/helpers/url_services.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/response_header.h"
#include "component/traffic_processing/protocollers/http/http_parser/http1/message_assembler.h"
#include "component/traffic_processing/protocollers/http/http_parser/http1/transfer_decoder.h"
#include "component/traffic_processing/protocollers/http/message_header.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/data_session_interface.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/data_session_settings.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/exchange_context.h"
#include "component/traffic_processing/protocollers/http/pipeline/component/host_services.h"
#include "component/traffic_processing/protocollers/http/pipeline/http1/http1_processor.h"
#include "component/traffic_processing/protocollers/http/pipeline/http1/message_sink.h"
#include "component/traffic_processing/traffic_monitor/connection_info_interface.h"
#include "component/traffic_processing/traffic_monitor/trusted_urls/trusted_urls_service.h"
#include "component/uvo/trace/tracer.h"

namespace traffic_processing::protocollers::http::pipeline {

// Whether the response hands the connection to protocol detection: a 200 to CONNECT, or 101
// Switching Protocols. True for a CONNECT answer traces "Proxy connection established. Detach
// from stream"; for a 101 the request's first "Upgrade" value decides: "h2c" stores the h2c
// upgrade context under context key 4 (the exchange moves into it), "websocket" (any letter
// case) stores the upgrade's FieldsInfo in the property bag unless the web-socket skip service
// skips it; any other token needs nothing more. A request without "Upgrade", or a response
// that does not agree with the asked protocol, throws traffic_processing::Exception
// 0x80000040 "Invalid protocol upgrade response". The services may be null (no skip, flags 0).
bool CheckConnectOrUpgrade(uvo::ITracer* tracer, const http_parser::IResponseHeader& response,
                           ExchangeContext& exchange, traffic_monitor::IConnectionInfoEx* connection,
                           helpers::UrlFormatterService* url_formatter, helpers::UrlTechnical2Service* url_technical2,
                           traffic_monitor::TrustedUrlsService* trusted_urls, IWebSocketSkip* web_socket_skip);
// The same for a filter's own response; its header object is read through its field access,
// whose failures throw uvo::CheckResultFailedException.
bool CheckConnectOrUpgrade(uvo::ITracer* tracer, IResponseMessageHeader& response, ExchangeContext& exchange,
                           traffic_monitor::IConnectionInfoEx* connection, helpers::UrlFormatterService* url_formatter,
                           helpers::UrlTechnical2Service* url_technical2,
                           traffic_monitor::TrustedUrlsService* trusted_urls, IWebSocketSkip* web_socket_skip);

class Http1ResponseSessionBase : public IHttp1ResponseSession, protected uvo::WeakTracerProvider {
 public:
  Http1ResponseSessionBase(const Http1ResponseSessionBase&) = delete;
  Http1ResponseSessionBase& operator=(const Http1ResponseSessionBase&) = delete;
  ~Http1ResponseSessionBase() override;

  void Resume() override;
  bool IsHeld() override { return held_ != 0; }
  // A response that switches protocols goes to detection only once its head went out and the
  // exchange is not blocked; otherwise the connection is closed. Either way the range is
  // consumed and the answer is false.
  bool ProcessData(DataRange& range) override;
  void EndOfData() override;
  void Detach() override;
  void CancelAwaits() override;
  void Unhold() override;
  void OnQueued() override;
  bool IsAwaiting() override;
  bool IsComplete() override { return !data_session_ || complete_ != 0; }
  bool IsBlocked() override { return exchange_.state == kExchangeBlocked; }
  std::shared_ptr<http_parser::IResponseHeader> GetResponseHeader() override { return head_; }

  const Http1ResponseSink& sink() const noexcept { return *sink_; }

 protected:
  // `request` is the session of the request answered: the response keeps it (and its
  // exchange) until it is destroyed. `swallow`: nothing of the server's response goes to the
  // client, and the connection never goes to detection. Throws what the transfer decoder
  // refuses.
  Http1ResponseSessionBase(uvo::ITracer* tracer, const Http1ResponseSessionServices& services,
                           const DataSessionSettings& settings, std::shared_ptr<IHttp1RequestSession> request,
                           std::shared_ptr<http_parser::IResponseHeader> head, bool swallow);

  // The exchange is blocked, or its data session let nothing of the message go out.
  bool Blocked();
  // Ends the connection in both directions and consumes the range.
  void Close(DataRange& range);

  // First, so released last: the data session and the sink point into its exchange.
  std::shared_ptr<IHttp1RequestSession> request_;
  Http1ResponseSessionServices services_;
  const DataSessionSettings& settings_;  // the processor's, which outlive its sessions
  ExchangeContext& exchange_;
  // The head answered: the exchange's may move on (an h2c upgrade), the assembler's may not.
  std::shared_ptr<http_parser::IRequestHeader> request_head_;
  std::shared_ptr<http_parser::IResponseHeader> head_;
  std::shared_ptr<http_parser::ContentCodingState> codings_;
  std::unique_ptr<http_parser::ITransferDecoder> decoder_;
  std::optional<Http1ResponseSink> sink_;
  std::unique_ptr<IDataSession> data_session_;
  std::uint8_t complete_ = 0;
  std::uint8_t held_ = 0;
  std::uint8_t swallow_;
};

class Http1ResponseSession final : public Http1ResponseSessionBase {
 public:
  Http1ResponseSession(uvo::ITracer* tracer, const Http1ResponseSessionServices& services,
                       const DataSessionSettings& settings, std::shared_ptr<IHttp1RequestSession> request,
                       std::shared_ptr<http_parser::IResponseHeader> head)
      : Http1ResponseSessionBase(tracer, services, settings, std::move(request), std::move(head), false) {}
  ~Http1ResponseSession() override = default;

  // The response data session with the response filters.
  void StartDataSession() override;
};

// Swallows the server's response: the client already has a filter's answer. It never hands
// the connection to detection; a switching response closes it.
class Http1ResponseSessionDummy final : public Http1ResponseSessionBase {
 public:
  Http1ResponseSessionDummy(uvo::ITracer* tracer, const Http1ResponseSessionServices& services,
                            const DataSessionSettings& settings, std::shared_ptr<IHttp1RequestSession> request,
                            std::shared_ptr<http_parser::IResponseHeader> head)
      : Http1ResponseSessionBase(tracer, services, settings, std::move(request), std::move(head), true) {}
  ~Http1ResponseSessionDummy() override = default;

  // A NullDataSession: the body is decoded and dropped, nothing is kept or sent.
  void StartDataSession() override;
};

}  // namespace traffic_processing::protocollers::http::pipeline
