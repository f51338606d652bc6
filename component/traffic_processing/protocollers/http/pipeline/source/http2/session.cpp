#include <utility>

#include "component/traffic_processing/helpers/kept_blocks.h"
#include "component/traffic_processing/protocollers/common/url.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/ascii.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/header_helpers.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/errors.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/hpack_field_number.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/http2_header.h"
#include "component/traffic_processing/protocollers/http/message_header_wrapper.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/connect_message_sink.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/header_block.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/header_sender.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/http2_session.h"
#include "component/traffic_processing/protocollers/http/response_message_wrapper.h"
#include "component/traffic_processing/protocollers/http/web_socket_url.h"
#include "component/traffic_processing/traffic_monitor/connection_info_wrapper.h"
#include "component/traffic_processing/traffic_monitor/trusted_urls/trusted_urls_wrapper.h"
#include "component/uvo/rtl/error_handling/exception.h"

namespace traffic_processing::protocollers::http::pipeline {
namespace {

namespace hp = http_parser;
using namespace std::string_view_literals;

// Two per exchange, shared with the data sessions' decoders: their blocks are kept by the
// thread for the next exchanges, as many as two per stream of a busy connection.
std::shared_ptr<hp::ContentCodingState> MakeCodingState() {
  return std::allocate_shared<hp::ContentCodingState>(helpers::KeptAllocator<hp::ContentCodingState, 256>());
}

constexpr const char* kFile = "component/traffic_processing/protocollers/http/pipeline/source/http2/session";
constexpr std::int32_t kLineNoStatus = 32;
constexpr std::int32_t kLineBadStatus = 33;
constexpr std::int32_t kLineDataBeforeResponse = 362;
constexpr std::int32_t kLineRemoveConnection = 405;
constexpr std::int32_t kLineAsyncHeader = 431;
constexpr std::int32_t kLineAsyncBody = 432;
constexpr std::int32_t kLineShutdown = 447;
constexpr std::int32_t kLineAsyncAfterSent = 475;

constexpr std::string_view kProtocol = ":protocol"sv;
constexpr std::string_view kConnect = "CONNECT"sv;
constexpr std::string_view kWebSocket = "websocket"sv;
constexpr std::string_view kWebSocketProtocol = "sec-websocket-protocol"sv;
constexpr std::string_view kWebSocketExtensions = "sec-websocket-extensions"sv;

bool IsConnect(std::string_view method) noexcept { return hp::EqualsIgnoreCase(method, kConnect); }

// The status of a response head. Malformed (RFC 9113 section 8.3.2) when missing, empty, not
// a number or above three digits: a stream error, so that it is reset as such.
std::uint32_t ResponseStatus(const hp::hpack::IHeader& response, std::uint32_t stream_id) {
  std::uint64_t status = 0;
  bool present = false;
  try {
    present = hp::GetHpackFieldNumber(response, ":status", status);
  } catch (const hp::HeaderFieldCastError&) {
    throw StreamError(kFile, kLineBadStatus, stream_id, hp::kProtocolError);
  }
  if (!present) throw StreamError(kFile, kLineNoStatus, stream_id, hp::kProtocolError);
  if (status > 999) throw StreamError(kFile, kLineBadStatus, stream_id, hp::kProtocolError);
  return static_cast<std::uint32_t>(status);
}

}  // namespace

// ---- WebSocketProtocolDetectInfoHolder

uvo::result_t WebSocketProtocolDetectInfoHolder::Apply(traffic_monitor::IConnectionInfoEx* connection) {
  web_socket::StoreFieldsInfo(connection, *info_);
  return uvo::sOk;
}

// ---- creation

Http2Session::Http2Session(Key, uvo::ITracer* tracer, std::uint32_t stream_id, const Http2SessionContext& context,
                           const DataSessionSettings* settings, IStreamSourceOutput& client_output,
                           IStreamSourceOutput& server_output)
    : WeakTracerProvider(tracer),
      stream_id_(stream_id),
      context_(context),
      settings_(settings),
      client_output_(client_output),
      server_output_(server_output),
      secure_(traffic_monitor::ConnectionInfoWrapper::IsSsl(context.connection) ? 1 : 0) {}

Http2SessionPtr Http2Session::Create(uvo::ITracer* tracer, std::uint32_t stream_id, const Http2SessionContext& context,
                                     const DataSessionSettings* settings, IStreamSourceOutput& client_output,
                                     IStreamSourceOutput& server_output, std::shared_ptr<hp::hpack::IHeader> request,
                                     bool end_stream) {
  hp::CheckReceivedFields(*request, stream_id, hp::ReceivedBlock::kRequestHead);
  std::unique_ptr<Http2Session> session(new (context.session_blocks) Http2Session(
      Key{}, tracer, stream_id, context, settings, client_output, server_output));
  session->StartRequest(std::move(request), end_stream);
  return session;
}

Http2SessionPtr Http2Session::CreatePushed(uvo::ITracer* tracer, std::uint32_t associated_stream_id,
                                           std::uint32_t promised_stream_id, const Http2SessionContext& context,
                                           const DataSessionSettings* settings, IStreamSourceOutput& client_output,
                                           IStreamSourceOutput& server_output,
                                           std::shared_ptr<hp::hpack::IHeader> promised_request) {
  hp::CheckReceivedFields(*promised_request, promised_stream_id, hp::ReceivedBlock::kRequestHead);
  std::unique_ptr<Http2Session> session(new (context.session_blocks) Http2Session(
      Key{}, tracer, promised_stream_id, context, settings, client_output, server_output));
  session->StartPushed(associated_stream_id, std::move(promised_request));
  return session;
}

Http2SessionPtr Http2Session::CreateUpgraded(uvo::ITracer* tracer, const Http2SessionContext& context,
                                             const DataSessionSettings* settings, IStreamSourceOutput& client_output,
                                             IStreamSourceOutput& server_output, ExchangeContext&& exchange) {
  std::unique_ptr<Http2Session> session(
      new (context.session_blocks) Http2Session(Key{}, tracer, 1, context, settings, client_output, server_output));
  session->exchange_ = std::move(exchange);
  session->request_sink_ = std::make_unique<RequestFromUpgradeMessageSink>();
  session->request_session_ = std::make_unique<NullHttp2RequestSession>();
  // The request went to the server over HTTP/1: nothing is ever sent on stream 1 toward it,
  // and without this the stream would never count as dispatched.
  server_output.MarkClosed();
  return session;
}

void Http2Session::StartRequest(std::shared_ptr<hp::hpack::IHeader> request, bool end_stream) {
  const bool connect = IsConnect(request->GetField(":method"));
  auto codings = MakeCodingState();
  // The sender and the data session share one head: the sender reads only its fields, and
  // its own edits (the body's length and coding) leave the start line as it is.
  std::shared_ptr<hp::IHttp2Header> head;
  if (connect) {
    request_sink_ = ConnectHttp2RequestMessageSink::Create(GetTracer(), server_output_, secure_, stream_id_, request);
  } else {
    head = hp::Http2Header::Create(hp::Http2Header::kRequest, request);
    request_sink_ = Http2RequestMessageSink::Create(request_sink_room_, GetTracer(), server_output_,
                                                    request_sender_room_.Make(server_output_, head, codings), secure_);
  }
  // A CONNECT request has no content (RFC 9113 section 8.5): what follows is the tunnel's.
  const bool ended = end_stream || connect;
  request_session_ = Http2RequestSession::Create(request_session_room_, GetTracer(), stream_id_, settings_, &context_,
                                                 &exchange_, request_sink_.get(), std::move(request), ended,
                                                 end_stream, false, std::move(codings), std::move(head));
  // The filters see the head before the first DATA frame.
  if (!request_session_->IsEnded()) request_session_->ProcessData(nullptr, nullptr, false);
  AfterRequest();
}

void Http2Session::StartPushed(std::uint32_t associated_stream_id, std::shared_ptr<hp::hpack::IHeader> request) {
  // A client never sends on a promised stream (RFC 9113 section 8.4): nothing goes toward the
  // server on it.
  server_output_.MarkClosed();
  std::shared_ptr<hp::IHttp2Header> head = hp::Http2Header::Create(hp::Http2Header::kRequest, request);
  request_sink_ = Http2RequestMessageSink::Create(
      request_sink_room_, GetTracer(), client_output_,
      std::make_unique<PushPromiseSender>(client_output_, associated_stream_id, head), secure_);
  request_session_ = Http2RequestSession::Create(request_session_room_, GetTracer(), stream_id_, settings_, &context_,
                                                 &exchange_, request_sink_.get(), std::move(request), true, false,
                                                 true, nullptr, std::move(head));
  AfterRequest();
}

Http2Session::~Http2Session() {
  if (!exchange_.async_responder) return;
  const uvo::ref_ptr<uvo::IShutdown> responder = std::move(exchange_.async_responder);
  if (uvo::failed(responder->Shutdown())) {
    uvo::trace::write(GetTracer(), uvo::kTraceError, "Asynchronous responder shutdown failed");
  }
}

// ---- frames

void Http2Session::OnHeaders(std::uint32_t direction, std::shared_ptr<hp::hpack::IHeader> fields, bool end_stream) {
  if (direction == 0) {
    request_session_->OnTrailers(std::move(fields), end_stream);
    AfterRequest();
    return;
  }
  // Once a response started every later block is its trailers (or comes after its end).
  if (response_session_) {
    response_session_->OnTrailers(std::move(fields), end_stream);
    return;
  }
  hp::CheckReceivedFields(*fields, stream_id_, hp::ReceivedBlock::kResponseHead);
  const std::uint32_t status = ResponseStatus(*fields, stream_id_);
  if (!end_stream && status >= 100 && status <= 199) {
    // Informational: straight to the client, the response is still to come.
    client_output_.SendHeaders(Http2HeaderBlock::ReceivedHead(std::move(fields)), false);
    return;
  }
  StartResponse(std::move(fields), status, end_stream);
}

void Http2Session::OnData(std::uint32_t direction, const std::uint8_t* begin, const std::uint8_t* end,
                          bool end_stream) {
  if (direction == 0) {
    request_session_->ProcessData(begin, end, end_stream);
    AfterRequest();
    return;
  }
  if (!response_session_) throw StreamError(kFile, kLineDataBeforeResponse, stream_id_, hp::kProtocolError);
  response_session_->ProcessData(begin, end, end_stream);
}

void Http2Session::EndOfData(std::uint32_t direction) {
  if (direction == 0) {
    request_session_->Terminate();
  } else if (response_session_) {
    response_session_->Terminate();
  }
}

// ---- the filters' answers

void Http2Session::AfterRequest() {
  if (!request_session_->IsEnded()) return;
  if (uvo::IObject* held = exchange_.response_holder.Get()) {
    if (!answer_written_) SendFilterResponse(*static_cast<IResponseMessage*>(held));
    SettleServerSide();
    return;
  }
  if (!exchange_.async_responder || response_session_) return;
  // The filter answers later; the request must not have reached the server.
  if (request_sink_->IsDataSent()) throw uvo::CheckFailedException(kFile, kLineAsyncAfterSent);
  server_output_.MarkClosed();
  response_session_ = std::make_unique<NullHttp2ResponseSession>(stream_id_, true);
}

void Http2Session::SettleServerSide() {
  if (!response_session_) {
    // A request that never reached the server leaves its side silent; one that did makes the
    // server's whole answer go nowhere.
    const bool sent = request_sink_->IsDataSent();
    if (!sent) server_output_.MarkClosed();
    response_session_ = std::make_unique<NullHttp2ResponseSession>(stream_id_, !sent);
  }
  // A request that went out unfinished never will be once the client ended it: the server is
  // told that the stream is no longer needed (RFC 9113 section 8.1), else both would wait on
  // it for good. A CONNECT's request never ends; its stream carries the tunnel.
  if (request_session_->IsEnded() && server_output_.IsOpen() && exchange_.state != kExchangeTunnel) {
    server_output_.Reset(hp::kCancel);
    response_session_ = std::make_unique<NullHttp2ResponseSession>(stream_id_, true);
  }
}

void Http2Session::SendFilterResponse(IResponseMessage& response) {
  const uvo::ref_ptr<IResponseMessageHeader> header = wrapper::GetHeader(response);
  if (!header) throw uvo::CheckResultFailedException(wrapper::kResponseMessageFile, 15, uvo::eNotFound);
  const uvo::types::string_t connection = wrapper::GetField(*header, "Connection");
  if (hp::EqualsIgnoreCase(connection.view(), "close"sv)) {
    uvo::check_result(header->RemoveField("Connection"), kFile, kLineRemoveConnection);
    close_requested_ = 1;
  }
  WriteAnswer(header.get(), wrapper::GetBody(response));
}

void Http2Session::WriteAnswer(IResponseMessageHeader* header, const ByteVector& body) {
  answer_written_ = 1;
  // A 200 to a CONNECT keeps the stream open for the tunnel.
  SendResponseMessage(client_output_, header, body.data(), body.data() + body.size(),
                      exchange_.state != kExchangeTunnel);
}

void Http2Session::SendAsyncResponse(IResponseMessage* response) {
  const uvo::ref_ptr<uvo::IShutdown> responder = std::move(exchange_.async_responder);
  // The answer goes out once, whichever way it came.
  if (answer_written_ || !response) return;
  uvo::ref_ptr<IResponseMessageHeader> header;
  uvo::check_result(response->GetHeader(header.put()), kFile, kLineAsyncHeader);
  if (!header) throw uvo::CheckResultFailedException(kFile, kLineAsyncHeader, uvo::eNotFound);
  ByteVector body;
  uvo::check_result(response->GetBody(&body), kFile, kLineAsyncBody);
  WriteAnswer(header.get(), body);
  SettleServerSide();
}

bool Http2Session::CancelAwaits() {
  request_session_->CancelAwaits();
  if (!exchange_.async_responder) return false;
  uvo::check_result(exchange_.async_responder->Shutdown(), kFile, kLineShutdown);
  exchange_.async_responder.reset();
  return true;
}

// ---- the response

void Http2Session::StartResponse(std::shared_ptr<hp::hpack::IHeader> response, std::uint32_t status, bool end_stream) {
  if (uvo::IObject* held = exchange_.response_holder.Get()) {
    // A filter answered: the server's response goes nowhere.
    if (!answer_written_) SendFilterResponse(*static_cast<IResponseMessage*>(held));
    response_session_ = std::make_unique<NullHttp2ResponseSession>(stream_id_, end_stream);
    return;
  }
  exchange_.response_holder.Disarm();
  exchange_.request_incomplete_at_response = request_session_->IsEnded() ? 0 : 1;
  const bool tunnel = exchange_.request_head && IsConnect(exchange_.request_head->GetMethod()) && status == 200;
  auto codings = MakeCodingState();
  bool ended = end_stream;
  std::shared_ptr<hp::IHttp2Header> head;
  if (tunnel) {
    response_sink_ =
        ConnectHttp2ResponseMessageSink::Create(GetTracer(), client_output_, secure_, stream_id_, response, &exchange_);
    if (exchange_.state == kExchangeNormal) exchange_.state = kExchangeTunnel;
    if (hp::EqualsIgnoreCase(exchange_.request_head->GetField(kProtocol), kWebSocket)) KeepWebSocketInfo(*response);
    // What follows on the stream is the tunnel's, not the response's.
    ended = true;
  } else {
    head = hp::Http2Header::Create(hp::Http2Header::kResponse, response);
    response_sink_ = Http2ResponseMessageSink::Create(response_sink_room_, GetTracer(), client_output_,
                                                      response_sender_room_.Make(client_output_, head, codings),
                                                      secure_);
  }
  response_session_ = Http2ResponseSession::Create(response_session_room_, GetTracer(), stream_id_, settings_,
                                                   &context_, &exchange_, response_sink_.get(), std::move(response),
                                                   ended, end_stream, status, std::move(codings), std::move(head));
}

void Http2Session::KeepWebSocketInfo(const hp::hpack::IHeader& response) {
  const uvo::ref_ptr<uvo::ITracer> tracer(GetTracer());
  std::shared_ptr<const IInternalUrl> url =
      CreateWebSocketUrl(tracer.get(), *exchange_.filter_url, context_.url_formatter, context_.url_technical2);
  hp::FieldValues offered;
  response.GetFieldValues(kWebSocketExtensions, offered);
  web_socket::Extensions extensions;
  for (std::string_view token : hp::SplitFieldValues(offered)) extensions.push_back(uvo::types::string_t(token));
  uvo::types::string_t protocol(response.GetField(kWebSocketProtocol));
  const std::uint32_t trusted =
      context_.trusted_urls ? traffic_monitor::trusted_urls::IsUrlTrusted(context_.trusted_urls, *url) : 0;
  uvo::ref_ptr<IUrl> url_object = Url::Create(tracer, std::move(url));
  detect_info_ = std::make_unique<WebSocketProtocolDetectInfoHolder>(
      web_socket::FieldsInfo::Create(std::move(url_object), trusted, protocol, extensions));
}

// ---- what the stream asks

bool Http2Session::IsRequestSent(std::uint32_t) { return request_sink_->IsDataSent(); }

bool Http2Session::IsActive() {
  if (exchange_.state == kExchangeTunnel) return !IsTunnelEstablished();
  return exchange_.state == kExchangeNormal && !IsComplete();
}

bool Http2Session::IsComplete() {
  return request_session_->IsEnded() && response_session_ && response_session_->IsEnded();
}

uvo::types::string_t Http2Session::GetUrl() {
  return exchange_.request_url ? uvo::types::string_t(exchange_.request_url->GetNative()) : uvo::types::string_t();
}

uvo::types::string_t Http2Session::GetRefererOrOrigin() {
  return hp::GetRefererOrOriginOrEmpty(exchange_.request_head.get());
}

uvo::types::string_t Http2Session::GetMethod() {
  return exchange_.request_head ? uvo::types::string_t(exchange_.request_head->GetMethod()) : uvo::types::string_t();
}

bool Http2Session::IsBlocked() { return exchange_.state == kExchangeBlocked; }

bool Http2Session::IsTunnelEstablished() {
  if (exchange_.state != kExchangeTunnel) return false;
  return answer_written_ || (response_sink_ && response_sink_->IsDataSent());
}

}  // namespace traffic_processing::protocollers::http::pipeline
