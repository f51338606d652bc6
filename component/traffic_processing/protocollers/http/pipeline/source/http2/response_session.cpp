#include "component/traffic_processing/protocollers/http/pipeline/http2/response_session.h"

#include <utility>

#include "component/traffic_processing/helpers/exception.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/header_helpers.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/errors.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/hpack_field_number.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/http2_header.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/data_accumulator.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/response_data_session.h"

namespace traffic_processing::protocollers::http::pipeline {
namespace {

namespace hp = http_parser;

constexpr const char* kFile = "component/traffic_processing/protocollers/http/pipeline/source/http2/response_session";
constexpr std::int32_t kLineNullDataAfterEnd = 18;
constexpr std::int32_t kLineNullTrailersAfterEnd = 24;
constexpr std::int32_t kLineDataAfterEnd = 133;
constexpr std::int32_t kLineCommitFailed = 141;
constexpr std::int32_t kLineTrailersAfterEnd = 146;
constexpr std::int32_t kLineTrailersWithoutEnd = 147;
constexpr std::int32_t kLineContentLength = 150;
constexpr std::int32_t kLineBodyLength = 152;

// Responses to HEAD, 1xx, 204 and 304 and a 200 to CONNECT carry no content whatever their
// Content-Length says (RFC 9110 sections 6.4.1, 9.3.6).
bool HasContent(std::uint64_t status, const ExchangeContext& exchange) {
  const std::string_view method = exchange.request_head ? exchange.request_head->GetMethod() : std::string_view();
  return !hp::ResponseHasNoBody(method, static_cast<std::uint16_t>(status));
}

}  // namespace

// ---- Http2ResponseSession

std::unique_ptr<Http2ResponseSession> Http2ResponseSession::Create(
    uvo::ITracer* tracer, std::uint32_t stream_id, const DataSessionSettings* settings,
    const Http2SessionContext* context, ExchangeContext* exchange, IHttp2ResponseMessageSink* sink,
    std::shared_ptr<hp::hpack::IHeader> response, bool ended, bool end_stream,
    std::shared_ptr<hp::ContentCodingState> codings, std::shared_ptr<hp::IHttp2Header> head) {
  auto session = std::make_unique<Http2ResponseSession>(Key{}, tracer, stream_id, settings, context, exchange, sink,
                                                        ended, end_stream);
  std::uint64_t status = 0;
  hp::GetHpackFieldNumber(*response, ":status", status);
  session->Start(std::move(response), status, std::move(codings), std::move(head));
  return session;
}

InPlacePtr<Http2ResponseSession> Http2ResponseSession::Create(
    Room<Http2ResponseSession>& room, uvo::ITracer* tracer, std::uint32_t stream_id,
    const DataSessionSettings* settings, const Http2SessionContext* context, ExchangeContext* exchange,
    IHttp2ResponseMessageSink* sink, std::shared_ptr<hp::hpack::IHeader> response, bool ended, bool end_stream,
    std::uint32_t status, std::shared_ptr<hp::ContentCodingState> codings, std::shared_ptr<hp::IHttp2Header> head) {
  auto session = room.Make(Key{}, tracer, stream_id, settings, context, exchange, sink, ended, end_stream);
  session->Start(std::move(response), status, std::move(codings), std::move(head));
  return session;
}

Http2ResponseSession::Http2ResponseSession(Key, uvo::ITracer* tracer, std::uint32_t stream_id,
                                           const DataSessionSettings* settings, const Http2SessionContext* context,
                                           ExchangeContext* exchange, IHttp2ResponseMessageSink* sink, bool ended,
                                           bool end_stream) noexcept
    : WeakTracerProvider(tracer),
      stream_id_(stream_id),
      settings_(settings),
      context_(context),
      sink_(sink),
      exchange_(exchange),
      ended_(ended ? 1 : 0),
      end_stream_(end_stream ? 1 : 0) {}

void Http2ResponseSession::Start(std::shared_ptr<hp::hpack::IHeader> response, std::uint64_t status,
                                 std::shared_ptr<hp::ContentCodingState> codings,
                                 std::shared_ptr<hp::IHttp2Header> head) {
  length_.Read(*response, HasContent(status, *exchange_), stream_id_, kFile, kLineContentLength);
  if (end_stream_) length_.Add(0, true, stream_id_, kFile, kLineBodyLength);
  std::shared_ptr<hp::IResponseHeader> response_head =
      head ? hp::ResponseHeader::Create(std::move(head)) : hp::CreateHttp2ResponseHeader(std::move(response));
  const Http2SessionContext& c = *context_;
  ResponseDataSessionServices services{c.statistics_allocator,
                                       c.connection,
                                       c.clock,
                                       c.hold_veto,
                                       c.auto_exclusion,
                                       c.configuration,
                                       c.filter_info_provider,
                                       c.web_statistics,
                                       nullptr,
                                       sink_,
                                       c.filters,
                                       c.transformers,
                                       this,
                                       c.charset_converters,
                                       c.auth_failure_counter,
                                       c.error_statistics};
  data_session_ =
      CreateResponseDataSession(GetTracer(), *settings_, services, *exchange_, std::move(response_head), std::move(codings));
  if (ended_) Deliver(nullptr, nullptr, true);
}

Http2ResponseSession::~Http2ResponseSession() {
  // A head refused for its length never got a data session.
  if (!data_session_) return;
  try {
    data_session_->CancelAwaits();
  } catch (...) {
    uvo::trace_exception_and_get_result(GetTracer(), "~Http2ResponseSession");
  }
}

void Http2ResponseSession::ThrowEnded(std::int32_t line) const {
  // After the server's END_STREAM the stream is half-closed (remote): RFC 9113 section 5.1.
  throw StreamError(kFile, line, stream_id_, end_stream_ ? hp::kStreamClosed : hp::kProtocolError);
}

void Http2ResponseSession::Deliver(const std::uint8_t* begin, const std::uint8_t* end, bool last) {
  bool failed = false;
  {
    ScopedCommiter commit(GetTracer(), *sink_, &failed);
    sink_->SetData(begin, end);
    data_session_->ProcessData(begin, end, last);
  }
  if (failed) throw traffic_processing::Exception(kFile, kLineCommitFailed, uvo::eOutOfMemory);
}

void Http2ResponseSession::ProcessData(const std::uint8_t* begin, const std::uint8_t* end, bool end_stream) {
  if (ended_) ThrowEnded(kLineDataAfterEnd);
  // Refused before the filters see a byte of it.
  length_.Add(static_cast<std::uint64_t>(end - begin), end_stream, stream_id_, kFile, kLineBodyLength);
  Deliver(begin, end, end_stream);
  if (end_stream) ended_ = end_stream_ = 1;
}

void Http2ResponseSession::OnTrailers(std::shared_ptr<hp::hpack::IHeader> trailers, bool end_stream) {
  if (ended_) ThrowEnded(kLineTrailersAfterEnd);
  if (!end_stream) throw StreamError(kFile, kLineTrailersWithoutEnd, stream_id_, hp::kProtocolError);
  hp::CheckReceivedFields(*trailers, stream_id_, hp::ReceivedBlock::kTrailers);
  length_.Add(0, true, stream_id_, kFile, kLineBodyLength);
  sink_->SetTrailers(std::move(trailers));
  Deliver(nullptr, nullptr, true);
  ended_ = end_stream_ = 1;
}

void Http2ResponseSession::Terminate() {
  if (ended_) return;
  ended_ = 1;
  data_session_->Terminate();
}

void Http2ResponseSession::Resume() {
  data_session_->Resume(false);
  // Last: the stream re-reads the exchange (blocked, tunnel) and may end, this session with it.
  if (context_->processor) context_->processor->Resume(stream_id_);
}

// ---- NullHttp2ResponseSession

void NullHttp2ResponseSession::ProcessData(const std::uint8_t*, const std::uint8_t*, bool end_stream) {
  // Ended only by the server's END_STREAM, or because the server never got the request.
  if (ended_) throw StreamError(kFile, kLineNullDataAfterEnd, stream_id_, hp::kStreamClosed);
  ended_ = end_stream ? 1 : 0;
}

void NullHttp2ResponseSession::OnTrailers(std::shared_ptr<hp::hpack::IHeader>, bool end_stream) {
  if (ended_) throw StreamError(kFile, kLineNullTrailersAfterEnd, stream_id_, hp::kStreamClosed);
  ended_ = end_stream ? 1 : 0;
}

}  // namespace traffic_processing::protocollers::http::pipeline
