/*
 * Takes one HTTP/2 request stream through its head, body chunks and trailers, handing each part to
 * a message sink and a data session. Both factories construct the session and then call Start,
 * which reads the declared length and builds the data session; ProcessData and OnTrailers follow
 * until the request ends. Body sizes are checked against the declared length before the sink or
 * the data session gets the bytes. The ended_ flag stops further input, while end_stream_ records
 * that the client itself finished, and the two together choose the error for late frames.
 */
#include "component/traffic_processing/protocollers/http/pipeline/http2/request_session.h"

#include <utility>

#include "component/traffic_processing/helpers/exception.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/errors.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/http2_header.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/block_cache.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/data_accumulator.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/request_data_session.h"

namespace traffic_processing::protocollers::http::pipeline {
namespace {

namespace hp = http_parser;

constexpr const char* kFile = "component/traffic_processing/protocollers/http/pipeline/source/http2/request_session";
// Reported together with kFile as the place of an error. The numbers are fixed, so they stay the
// same when code in this file moves.
constexpr std::int32_t kLineDataAfterEnd = 139;
constexpr std::int32_t kLineCommitFailed = 147;
constexpr std::int32_t kLineTrailersAfterEnd = 152;
constexpr std::int32_t kLineTrailersWithoutEnd = 153;
constexpr std::int32_t kLineContentLength = 160;
constexpr std::int32_t kLineBodyLength = 162;

}  // namespace

// ---- Http2AsyncResponseSenderInternal

uvo::ref_ptr<Http2AsyncResponseSenderInternal> Http2AsyncResponseSenderInternal::Create(
    std::uint32_t stream_id, IHttp2AsyncResponseSenderInternal* processor) {
  return uvo::ref_ptr<Http2AsyncResponseSenderInternal>::adopt(
      KeptObject<Http2AsyncResponseSenderInternal>::Create(stream_id, processor));
}

uvo::result_t Http2AsyncResponseSenderInternal::Deliver(IResponseMessage* response) noexcept {
  // The processor comes from the context and may be null from the start. As the method is
  // noexcept, the refusal goes back as a result code.
  if (!processor_) return uvo::eInvalidState;
  return processor_->Send(stream_id_, response);
}

// ---- Http2RequestSession

std::unique_ptr<Http2RequestSession> Http2RequestSession::Create(
    uvo::ITracer* tracer, std::uint32_t stream_id, const DataSessionSettings* settings,
    const Http2SessionContext* context, ExchangeContext* exchange, IHttp2RequestMessageSink* sink,
    std::shared_ptr<hp::hpack::IHeader> request, bool ended, bool end_stream, bool pushed,
    std::shared_ptr<hp::ContentCodingState> codings, std::shared_ptr<hp::IHttp2Header> head) {
  auto session = std::make_unique<Http2RequestSession>(Key{}, tracer, stream_id, settings, context, exchange, sink,
                                                       ended, end_stream);
  // Kept out of the constructor because it can throw: by now the object is complete, so its
  // destructor runs and cuts off the async sender.
  session->Start(std::move(request), pushed, std::move(codings), std::move(head));
  return session;
}

// Same two steps as above, but the object is built in the caller's room, which must outlive the
// returned pointer.
InPlacePtr<Http2RequestSession> Http2RequestSession::Create(
    Room<Http2RequestSession>& room, uvo::ITracer* tracer, std::uint32_t stream_id, const DataSessionSettings* settings,
    const Http2SessionContext* context, ExchangeContext* exchange, IHttp2RequestMessageSink* sink,
    std::shared_ptr<hp::hpack::IHeader> request, bool ended, bool end_stream, bool pushed,
    std::shared_ptr<hp::ContentCodingState> codings, std::shared_ptr<hp::IHttp2Header> head) {
  auto session = room.Make(Key{}, tracer, stream_id, settings, context, exchange, sink, ended, end_stream);
  session->Start(std::move(request), pushed, std::move(codings), std::move(head));
  return session;
}

// Settings, context, exchange and sink arrive as raw pointers and are used long after
// construction, so they must outlive the session. The context is dereferenced here already and
// must not be null.
Http2RequestSession::Http2RequestSession(Key, uvo::ITracer* tracer, std::uint32_t stream_id,
                                         const DataSessionSettings* settings, const Http2SessionContext* context,
                                         ExchangeContext* exchange, IHttp2RequestMessageSink* sink, bool ended,
                                         bool end_stream)
    : WeakTracerProvider(tracer),
      stream_id_(stream_id),
      settings_(settings),
      context_(context),
      exchange_(exchange),
      sink_(sink),
      async_sender_(Http2AsyncResponseSenderInternal::Create(stream_id, context->async_response_sender)),
      ended_(ended ? 1 : 0),
      end_stream_(end_stream ? 1 : 0) {}

// The request must not be null even when a ready head is given, since the length is read from it,
// and that has to happen before it is moved away. A malformed content-length is refused even where
// the length is not counted.
void Http2RequestSession::Start(std::shared_ptr<hp::hpack::IHeader> request, bool pushed,
                                std::shared_ptr<hp::ContentCodingState> codings,
                                std::shared_ptr<hp::IHttp2Header> head) {
  // A request ended without END_STREAM (a CONNECT, a promised request) has no content to count.
  length_.Read(*request, !ended_ || end_stream_, stream_id_, kFile, kLineContentLength);
  // Nothing follows such a head, so the body is checked as complete with zero bytes:
  // "content-length: 5" fails here, while 0 or no field passes.
  if (end_stream_) length_.Add(0, true, stream_id_, kFile, kLineBodyLength);
  std::shared_ptr<hp::IRequestHeader> request_head =
      head ? hp::RequestHeader::Create(std::move(head)) : hp::CreateHttp2RequestHeader(std::move(request));
  const Http2SessionContext& c = *context_;
  // Filled by position, so the order must match the declaration of the struct.
  RequestDataSessionServices services{c.statistics_allocator,
                                      c.connection,
                                      c.clock,
                                      c.hold_veto,
                                      c.url_formatter,
                                      c.url_technical2,
                                      c.trusted_urls,
                                      c.configuration,
                                      c.web_statistics,
                                      sink_,
                                      async_sender_.get(),
                                      this,
                                      c.filters,
                                      c.ping,
                                      c.transformers,
                                      c.charset_converters,
                                      c.auth_failure_counter,
                                      c.error_statistics};
  // A promised request is passed as not ended, because its end is delivered by the ProcessData
  // call below. Until this assignment data_session_ is null.
  data_session_ = CreateHttp2RequestDataSession(GetTracer(), *settings_, services, *exchange_, std::move(request_head),
                                                ended_ && !pushed, std::move(codings));
  // A promised request has no body; its filters see the end at once, and its head then goes to
  // the client as the promise.
  if (pushed && data_session_) data_session_->ProcessData(nullptr, nullptr, true);
}

Http2RequestSession::~Http2RequestSession() {
  if (data_session_) {
    try {
      data_session_->CancelAwaits();
    } catch (...) {
      // An exception leaving a destructor would terminate the process, so it is traced and the
      // teardown goes on.
      uvo::trace_exception_and_get_result(GetTracer(), "~Http2RequestSession");
    }
    // Destroyed before the members it was given raw pointers to, such as the async sender.
    data_session_.reset();
  }
  // The sender is reference counted and may outlive this session, hence the explicit cut-off.
  async_sender_->CutOff();
}

// A request ended without the client's END_STREAM, for instance by Terminate, gets PROTOCOL_ERROR
// instead of STREAM_CLOSED.
void Http2RequestSession::ThrowEnded(std::int32_t line) const {
  // After the client's END_STREAM the stream is half-closed (remote): RFC 9113 section 5.1.
  throw StreamError(kFile, line, stream_id_, end_stream_ ? hp::kStreamClosed : hp::kProtocolError);
}

// With a declared length of 10 and 4 bytes received, 6 are left: a chunk of 7 is refused, and so
// is a final chunk of 5.
void Http2RequestSession::ProcessData(const std::uint8_t* begin, const std::uint8_t* end, bool end_stream) {
  if (ended_) ThrowEnded(kLineDataAfterEnd);
  // Refused before the filters see a byte of it.
  length_.Add(static_cast<std::uint64_t>(end - begin), end_stream, stream_id_, kFile, kLineBodyLength);
  bool failed = false;
  {
    // The inner block closes before failed is tested, so that the committer has finished its work
    // by then.
    ScopedCommiter commit(GetTracer(), *sink_, &failed);
    sink_->SetData(begin, end);
    if (data_session_) data_session_->ProcessData(begin, end, end_stream);
    // Set only after the data session has returned: if it throws, the request does not count as
    // ended.
    if (end_stream) ended_ = end_stream_ = 1;
  }
  // The chunk is already counted in length_ at this point, so the same bytes cannot be fed again.
  if (failed) throw traffic_processing::Exception(kFile, kLineCommitFailed, uvo::eOutOfMemory);
}

void Http2RequestSession::OnTrailers(std::shared_ptr<hp::hpack::IHeader> trailers, bool end_stream) {
  if (ended_) ThrowEnded(kLineTrailersAfterEnd);
  // Trailers are the last thing in a request, so a block that leaves the stream open is refused.
  if (!end_stream) throw StreamError(kFile, kLineTrailersWithoutEnd, stream_id_, hp::kProtocolError);
  hp::CheckReceivedFields(*trailers, stream_id_, hp::ReceivedBlock::kTrailers);
  // No more bytes can come: 8 received of a declared 10 fails here, before the sink is touched.
  length_.Add(0, true, stream_id_, kFile, kLineBodyLength);
  sink_->SetTrailers(std::move(trailers));
  bool failed = false;
  {
    ScopedCommiter commit(GetTracer(), *sink_, &failed);
    sink_->SetData(nullptr, nullptr);
    // Trailers carry no body bytes; the null range with the true flag tells the data session only
    // that the request is over.
    if (data_session_) data_session_->ProcessData(nullptr, nullptr, true);
    ended_ = end_stream_ = 1;
  }
  if (failed) throw traffic_processing::Exception(kFile, kLineCommitFailed, uvo::eOutOfMemory);
}

void Http2RequestSession::Terminate() {
  if (ended_) return;
  // Set before the call below, so a nested or repeated Terminate returns at once. As end_stream_
  // is left alone, later frames are still told apart from those after a normal end.
  ended_ = 1;
  if (data_session_) data_session_->Terminate();
}

// Leaves ended_ unchanged, so the request can still take data afterwards.
void Http2RequestSession::CancelAwaits() {
  if (data_session_) data_session_->CancelAwaits();
}

void Http2RequestSession::Resume() {
  if (uvo::IObject* held = exchange_->response_holder.Get()) {
    // A filter answered while it held the request: the answer goes out as one that came later.
    if (context_->async_response_sender) {
      // The cast is unchecked: the holder must contain nothing but a response message.
      context_->async_response_sender->Send(stream_id_, static_cast<IResponseMessage*>(held));
    }
    // With an answer held, neither the data session nor the stream processor is resumed from here.
    return;
  }
  if (data_session_) data_session_->Resume(false);
  // Last: the stream re-reads the exchange (blocked, tunnel) and may end, this session with it.
  if (context_->processor) context_->processor->Resume(stream_id_);
}

}  // namespace traffic_processing::protocollers::http::pipeline
