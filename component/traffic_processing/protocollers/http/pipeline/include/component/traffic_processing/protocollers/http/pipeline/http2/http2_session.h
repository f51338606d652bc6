#pragma once
// One HTTP/2 request-response exchange of one stream: the request side made from the client's
// HEADERS (or a PUSH_PROMISE, or the h2c upgrade), the response side started by the server's
// final head (an ordinary response, the 200 that opens a CONNECT tunnel, or one that a filter's
// answer replaced), the filters' own answers, and what the stream must do next.
#include <cstdint>
#include <memory>

#include "component/traffic_processing/protocollers/http/http_parser/http1/message_assembler.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/hpack_header.h"
#include "component/traffic_processing/protocollers/http/message.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/data_session_settings.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/exchange_context.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/header_sender.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/in_place.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/message_sink.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/request_session.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/response_session.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/session.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/stream_source_output.h"
#include "component/traffic_processing/protocollers/web_socket/fields_info.h"
#include "component/uvo/trace/tracer.h"

namespace traffic_processing::protocollers::http::pipeline {

// The web-socket record of an accepted web-socket CONNECT, for the tunnel's connection.
class WebSocketProtocolDetectInfoHolder final : public IProtocolDetectInfo {
 public:
  explicit WebSocketProtocolDetectInfoHolder(uvo::ref_ptr<web_socket::FieldsInfo> info) noexcept
      : info_(std::move(info)) {}

  // Stores the record in the connection's property bag; the holder keeps its reference.
  uvo::result_t Apply(traffic_monitor::IConnectionInfoEx* connection) override;
  web_socket::FieldsInfo& info() const noexcept { return *info_; }

 private:
  uvo::ref_ptr<web_socket::FieldsInfo> info_;
};

// The request sink of stream 1 after an h2c upgrade: the request already went to the server
// over HTTP/1, so nothing is ever sent and the request counts as sent.
class RequestFromUpgradeMessageSink final : public IHttp2RequestMessageSink {
 public:
  bool IsDataSent() override { return true; }
  void SwitchToOriginalDataOutput() override {}
  void WriteData(const std::uint8_t*, const std::uint8_t*, bool, bool) override {}
  void WriteMessage(IRequestMessageHeader*, const std::uint8_t*, const std::uint8_t*) override {}
  void Flush() override {}
  void SetData(const std::uint8_t*, const std::uint8_t*) override {}
  void SetTrailers(std::shared_ptr<http_parser::hpack::IHeader>) override {}
  void Commit() override {}
};

class Http2Session final : public IHttp2Session, private uvo::WeakTracerProvider {
  struct Key {};

 public:
  // The factories of Http2SessionFactories. Every received head goes through
  // CheckReceivedFields first: a malformed one is a StreamError PROTOCOL_ERROR and nothing of
  // it reaches a filter or a peer.
  static Http2SessionPtr Create(uvo::ITracer* tracer, std::uint32_t stream_id, const Http2SessionContext& context,
                                const DataSessionSettings* settings, IStreamSourceOutput& client_output,
                                IStreamSourceOutput& server_output,
                                std::shared_ptr<http_parser::hpack::IHeader> request, bool end_stream);
  static Http2SessionPtr CreatePushed(uvo::ITracer* tracer, std::uint32_t associated_stream_id,
                                      std::uint32_t promised_stream_id, const Http2SessionContext& context,
                                      const DataSessionSettings* settings, IStreamSourceOutput& client_output,
                                      IStreamSourceOutput& server_output,
                                      std::shared_ptr<http_parser::hpack::IHeader> promised_request);
  static Http2SessionPtr CreateUpgraded(uvo::ITracer* tracer, const Http2SessionContext& context,
                                        const DataSessionSettings* settings, IStreamSourceOutput& client_output,
                                        IStreamSourceOutput& server_output, ExchangeContext&& exchange);

  Http2Session(Key, uvo::ITracer* tracer, std::uint32_t stream_id, const Http2SessionContext& context,
               const DataSessionSettings* settings, IStreamSourceOutput& client_output,
               IStreamSourceOutput& server_output);
  Http2Session(const Http2Session&) = delete;
  Http2Session& operator=(const Http2Session&) = delete;
  // A pending asynchronous responder is shut down first: its sender must reach nothing once
  // the exchange is gone.
  ~Http2Session() override;

  // The block comes from the connection's cache (context.session_blocks) and goes back to it.
  static void* operator new(std::size_t size, BlockCache* cache) { return BlockCache::Allocate(size, cache); }
  static void operator delete(void* session, BlockCache*) noexcept { BlockCache::Free(session); }
  static void operator delete(void* session) noexcept { BlockCache::Free(session); }

  void OnHeaders(std::uint32_t direction, std::shared_ptr<http_parser::hpack::IHeader> fields,
                 bool end_stream) override;
  void OnData(std::uint32_t direction, const std::uint8_t* begin, const std::uint8_t* end, bool end_stream) override;
  void EndOfData(std::uint32_t direction) override;
  bool IsRequestSent(std::uint32_t direction) override;
  // While a 200 to a CONNECT waits for its filters, frames still come here and are refused.
  bool IsActive() override;
  bool IsComplete() override;
  uvo::types::string_t GetUrl() override;
  uvo::types::string_t GetRefererOrOrigin() override;
  uvo::types::string_t GetMethod() override;
  bool IsBlocked() override;
  // A CONNECT answered with 200 once that 200 went to the client (the server's through its
  // sink, or a filter's answer).
  bool IsTunnelEstablished() override;
  bool IsCloseRequested() override { return close_requested_ != 0; }
  void SendAsyncResponse(IResponseMessage* response) override;
  bool CancelAwaits() override;
  std::unique_ptr<IProtocolDetectInfo> TakeProtocolDetectInfo() override { return std::move(detect_info_); }

  const ExchangeContext& exchange() const noexcept { return exchange_; }

 private:
  void StartRequest(std::shared_ptr<http_parser::hpack::IHeader> request, bool end_stream);
  void StartPushed(std::uint32_t associated_stream_id, std::shared_ptr<http_parser::hpack::IHeader> request);
  // After each client event: a filter's answer goes out once the request ended.
  void AfterRequest();
  void StartResponse(std::shared_ptr<http_parser::hpack::IHeader> response, std::uint32_t status, bool end_stream);
  void KeepWebSocketInfo(const http_parser::hpack::IHeader& response);
  // The synchronous answer of a filter (ResponseWith).
  void SendFilterResponse(IResponseMessage& response);
  // The answer went out: the server side swallows what it still sends, or never hears of the
  // request.
  void SettleServerSide();
  void WriteAnswer(IResponseMessageHeader* header, const ByteVector& body);

  std::uint32_t stream_id_;
  const Http2SessionContext& context_;  // the processor's, which outlives its sessions
  const DataSessionSettings* settings_;
  IStreamSourceOutput& client_output_;
  IStreamSourceOutput& server_output_;
  std::uint8_t secure_ = 0;
  std::uint8_t close_requested_ = 0;
  std::uint8_t answer_written_ = 0;  // a filter's answer went to the client
  // An ordinary exchange's parts live in the session's block; the others (CONNECT, a push, the
  // stand-ins once the server side is settled) on the heap.
  Room<HeadersSender> request_sender_room_;
  Room<Http2RequestMessageSink> request_sink_room_;
  Room<Http2RequestSession> request_session_room_;
  Room<HeadersSender> response_sender_room_;
  Room<Http2ResponseMessageSink> response_sink_room_;
  Room<Http2ResponseSession> response_session_room_;
  // Released in reverse order: detect info, response session, response sink, request session,
  // request sink, exchange.
  ExchangeContext exchange_;
  InPlacePtr<IHttp2RequestMessageSink> request_sink_;
  InPlacePtr<IHttp2RequestSession> request_session_;
  InPlacePtr<IHttp2ResponseMessageSink> response_sink_;
  InPlacePtr<IHttp2ResponseSession> response_session_;
  std::unique_ptr<WebSocketProtocolDetectInfoHolder> detect_info_;
};

}  // namespace traffic_processing::protocollers::http::pipeline
