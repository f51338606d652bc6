/*
 * Runs one HTTP/1 connection: bytes arrive per direction, are parsed into heads, become request
 * and response sessions, and are paired in order. Requests free to proceed wait for their response
 * in active_, requests that a filter keeps wait in held_, and finished responses that cannot go
 * out yet wait in parked_. ReleaseQueued moves the last two on, called from Resume or from the two
 * data paths. Closing the connection or handing it over ends the running state, so running() is
 * tested again after calls that may do either. Errors in ProcessData end in Fail, which closes,
 * detaches or returns the code.
 */
#include <string_view>
#include <utility>

#include "component/traffic_processing/helpers/exception.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/ascii.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/header_helpers.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/malformed_message_error.h"
#include "component/traffic_processing/protocollers/http/http_parser/http1/message_assembler.h"
#include "component/traffic_processing/protocollers/http/http_parser/http1/start_line_detector.h"
#include "component/traffic_processing/protocollers/http/message.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/error_statistics.h"
#include "component/traffic_processing/protocollers/http/pipeline/http1/http1_processor.h"
#include "component/traffic_processing/protocollers/http/pipeline/http1/session_factories.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/next_proto_http2_context.h"
#include "component/traffic_processing/protocollers/http/pipeline/request_url.h"
#include "component/traffic_processing/protocollers/http/response_message_wrapper.h"
#include "component/traffic_processing/traffic_monitor/connection_controller_wrapper.h"
#include "component/uvo/rtl/error_handling/exception.h"
#include "component/uvo/rtl/query_interface_cast.h"
#include "component/uvo/text/utf.h"

namespace traffic_processing::protocollers::http::pipeline {
namespace {

namespace hp = http_parser;
using traffic_monitor::ConnectionControllerException;
using traffic_monitor::ConnectionControllerWrapper;

// This path and the line constants below go into thrown exceptions. Fail reads them back through
// file() and line() for the statistics record, so changing a value changes what is reported.
constexpr const char* kFile = "component/traffic_processing/protocollers/http/pipeline/source/http1/processor";
constexpr std::int32_t kLineCreate = 61;
constexpr std::int32_t kLineUpgradeWithoutField = 90;
constexpr std::int32_t kLineUpgradeNotH2c = 97;
constexpr std::int32_t kLineStatusReport = 538;
constexpr std::int32_t kLineShutdown = 627;
constexpr std::int32_t kLineQueueLimit = 651;
constexpr std::int32_t kLineEmptyQueue = 783;

constexpr uvo::result_t kUnexpected = static_cast<uvo::result_t>(0x80000040);
// The low 12 bits are free for the HTTP status: a 404, which is 0x194, is reported as 0xA5531194.
constexpr std::uint32_t kStatusReportCode = 0xA5531000;
// 100-nanosecond ticks per millisecond.
constexpr std::int64_t kTicksPerMs = 10'000;

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
constexpr std::string_view kKeepAliveLine = "\r\n";

// Only the type changes and nothing is copied, so the pointer is valid no longer than the text's
// own storage.
const std::uint8_t* Bytes(std::string_view text) noexcept { return reinterpret_cast<const std::uint8_t*>(text.data()); }

std::string_view View(const DataRange& range) noexcept {
  return {reinterpret_cast<const char*>(range.begin), static_cast<std::size_t>(range.end - range.begin)};
}

// The whole value must be the single token, in any letter case: "H2C" matches, while a list such
// as "h2c, websocket" fails the length test.
bool IsH2c(std::string_view value) noexcept { return value.size() == 3 && hp::EqualsIgnoreCase(value, "h2c"); }

// True from the moment a filter has supplied an answer, and still true after it was sent, because
// SendFilterResponse reads the holder without clearing it. Code that is about to send must
// therefore test the queue entry's answered flag as well.
bool AnswerPending(IHttp1RequestSession& request) { return request.GetContext().response_holder.Get() != nullptr; }

[[noreturn]] void ThrowUpgradeError(std::int32_t line) {
  throw traffic_processing::Exception(kFile, line, kUnexpected, uvo::text::to_utf16("Invalid protocol upgrade response"));
}

[[noreturn]] void ThrowEmptyQueue() {
  throw traffic_processing::Exception(kFile, kLineEmptyQueue, kUnexpected,
                                      uvo::text::to_utf16("Response received on empty Request queue"));
}

}  // namespace

// ---- creation

void Http1Processor::Create(traffic_monitor::IProtocolProcessor** out, uvo::ref_ptr<uvo::ITracer> tracer,
                            std::shared_ptr<const Http1ProcessorSettings> settings,
                            std::shared_ptr<const Http1ProcessorServices> services,
                            uvo::ref_ptr<traffic_monitor::IConnectionInfoEx> connection,
                            uvo::ref_ptr<traffic_monitor::IConnectionController> controller) {
  *out = CreateWithSessions(std::move(tracer), std::move(settings), std::move(services), std::move(connection),
                            std::move(controller), DefaultHttp1SessionFactories())
             .detach();
}

uvo::ref_ptr<traffic_monitor::IProtocolProcessor> Http1Processor::CreateWithSessions(
    uvo::ref_ptr<uvo::ITracer> tracer, std::shared_ptr<const Http1ProcessorSettings> settings,
    std::shared_ptr<const Http1ProcessorServices> services, uvo::ref_ptr<traffic_monitor::IConnectionInfoEx> connection,
    uvo::ref_ptr<traffic_monitor::IConnectionController> controller, const Http1SessionFactories& factories) {
  Http1Processor* processor = uvo::detail::ObjectImpl<Http1Processor>::Create(
      std::move(tracer), std::move(settings), std::move(services), std::move(connection), std::move(controller),
      factories);
  // The reference that came with the new object is taken over here and not counted again; Create
  // then gives it to the host through detach.
  return uvo::ref_ptr<traffic_monitor::IProtocolProcessor>::adopt(processor);
}

Http1Processor::Http1Processor(uvo::ref_ptr<uvo::ITracer> tracer, std::shared_ptr<const Http1ProcessorSettings> settings,
                               std::shared_ptr<const Http1ProcessorServices> services,
                               uvo::ref_ptr<traffic_monitor::IConnectionInfoEx> connection,
                               uvo::ref_ptr<traffic_monitor::IConnectionController> controller,
                               const Http1SessionFactories& factories)
    : TracerProvider(tracer.get()),
      connection_(std::move(connection)),
      controller_(std::move(controller)),
      settings_(std::move(settings)),
      services_(std::move(services)),
      factories_(factories) {
  // Every request needs its URL, which these services make.
  if (!connection_ || !controller_ || !settings_ || !services_ || !services_->url_formatter ||
      !services_->url_technical2) {
    // What is tested above is used later without a null check. Other services, such as
    // configuration, stream_skip and clock, may be absent and are tested where they are needed.
    throw uvo::CheckFailedException(kFile, kLineCreate);
  }
  if (IConfigurationStore* configuration = services_->configuration.get()) {
    // Without a configuration store, or when the key is not found, the limit keeps the value it
    // was initialised with.
    const ConfigurationInteger limit =
        configuration->GetInteger(kMaxRequestQueueSizeKey.data(), kMaxRequestQueueSizeKey.size());
    if (limit.found) max_request_queue_size_ = limit.value;
  }
}

Http1Processor::~Http1Processor() = default;

// ---- the host's calls

uvo::result_t Http1Processor::ProcessData(std::uint32_t direction, const std::uint8_t* begin,
                                          const std::uint8_t* end) noexcept {
  // The loops move range.begin past whatever they have taken over. After a throw, Fail therefore
  // sees only the bytes that nobody has consumed, and a detach can forward them without sending
  // anything twice.
  DataRange range{begin, end};
  try {
    // Closed or handed on: what still arrives is not ours to forward.
    if (!running()) return uvo::sOk;
    if (direction == traffic_monitor::kToServer) {
      RequestLoop(range);
    } else {
      ResponseLoop(range);
    }
    return uvo::sOk;
  } catch (...) {
    // This call has to stay inside the handler, because Fail rethrows the current exception to
    // find out its type.
    return Fail(direction, range);
  }
}

// Turns the exception in flight into the host's result. The bare throw needs an active exception
// and would otherwise end the process. The first matching clause wins, so the specific types stand
// before uvo::exception.
uvo::result_t Http1Processor::Fail(std::uint32_t direction, DataRange& range) {
  try {
    throw;
  } catch (const ConnectionControllerException&) {
    // The controller itself has failed, and closing or detaching would go through it again, so the
    // host simply gets the code.
    return uvo::trace_exception_and_get_result(GetTracer(), "ProcessData");
  } catch (const hp::MalformedMessageError& e) {
    // The peers could read these bytes otherwise than the filters saw them: they never pass
    // unfiltered, whatever the error callbacks say (RFC 9112 section 11.2).
    const uvo::result_t code = uvo::trace_exception_and_get_result(GetTracer(), "ProcessData");
    try {
      CloseConnection(range);
    } catch (...) {
      // Closing failed too. The host gets this second error, while the statistics keep the first
      // code and mark the error as returned.
      const uvo::result_t r = uvo::trace_exception_and_get_result(GetTracer(), "ProcessData");
      SendErrorStatistics(direction, code, e.file(), e.line(), true);
      return r;
    }
    SendErrorStatistics(direction, code, e.file(), e.line(), false);
    // The host hears success because the error has been dealt with: the state is now closed, and
    // later ProcessData calls return at once.
    return uvo::sOk;
  } catch (const uvo::exception& e) {
    const uvo::result_t code = uvo::trace_exception_and_get_result(GetTracer(), "ProcessData");
    const uvo::result_t result = HandleError(direction, range, code);
    // HandleError returns a success code when the stream was detached or closed, so the record is
    // marked as returned only if the host really gets a failure.
    SendErrorStatistics(direction, code, e.file(), e.line(), uvo::failed(result));
    return result;
  } catch (...) {
    // An exception of any other type has no file or line to report, so no statistics record is
    // sent for it.
    const uvo::result_t code = uvo::trace_exception_and_get_result(GetTracer(), "ProcessData");
    return HandleError(direction, range, code);
  }
}

// Only controller errors reach the host from here. Any other error is traced and answered with
// success, without the closing and the statistics that ProcessData adds.
uvo::result_t Http1Processor::EndOfData(std::uint32_t direction) noexcept {
  try {
    if (!running()) return uvo::sOk;
    if (direction == traffic_monitor::kToServer) {
      EndRequestSide();
    } else {
      EndResponseSide();
    }
    return uvo::sOk;
  } catch (const ConnectionControllerException&) {
    return uvo::trace_exception_and_get_result(GetTracer(), "EndOfData");
  } catch (...) {
    uvo::trace_exception_and_get_result(GetTracer(), "EndOfData");
    return uvo::sOk;
  }
}

void Http1Processor::Ping() {
  if (!running()) return;
  // Only between messages: inside a response the line would corrupt it.
  if (current_response_ || !parked_.empty()) return;
  // The client's version is read from the request in progress, or from a head that is parsed but
  // has no session yet. Without either nothing is sent, and HTTP/1.0 clients are left out because
  // interim responses do not exist there.
  std::shared_ptr<hp::IRequestHeader> head = current_request_ ? current_request_->GetRequestHeader() : parsed_request_;
  if (!head || !hp::IsHttp11Version(*head)) return;
  Send(traffic_monitor::kToClient, Bytes(kContinue), Bytes(kContinue) + kContinue.size());
}

// Lets queued messages go on after a filter's wait. A session may call this from inside its own
// ProcessData, so callers of sessions must expect the queues to have changed.
void Http1Processor::Resume() {
  uvo::trace::write(GetTracer(), uvo::kTraceInfo, "Resume HTTP1 processing");
  if (!running()) return;
  try {
    ReleaseQueued();
  } catch (const hp::MalformedMessageError& e) {
    // What a resumed message still had to send cannot go out framed as received.
    const uvo::result_t code = uvo::trace_exception_and_get_result(GetTracer(), "Resume");
    // No input belongs to this call, so CloseConnection gets an empty range to discard.
    DataRange none{nullptr, nullptr};
    CloseConnection(none);
    SendErrorStatistics(current_response_ ? traffic_monitor::kToClient : traffic_monitor::kToServer, code, e.file(),
                        e.line(), false);
    // Whoever called Resume learns of the failure. If that was a session inside ProcessData, the
    // exception can travel on to Fail.
    throw;
  }
}

// ---- request path

void Http1Processor::RequestLoop(DataRange& range) {
  // One delivery may hold several pipelined requests or just a part of one, so each turn either
  // works on a head or feeds the current session, until the bytes are used up.
  while (range.begin != range.end && running()) {
    const std::uint8_t* before = range.begin;
    const IHttp1RequestSession* current = current_request_.get();
    if (!current_request_) {
      // False covers both skipped line breaks and an incomplete head; the loop condition decides
      // whether bytes remain for another turn. With an empty line before a GET, the first turn
      // removes the line and the second parses the request.
      if (!ParseRequestHead(range)) continue;
      if (IsRequestSkipped()) {
        uvo::trace::write(GetTracer(), uvo::kTraceWarning, "Stream will be skipped");
        // No session exists yet, so Detach sends the parsed head through FlushRequestHead and then
        // the rest of the range. If queued messages still wait, it closes the connection instead.
        Detach(traffic_monitor::kToServer, range);
        return;
      }
    }
    ProcessRequest(range);
    // A session that neither consumes nor ends would spin here.
    if (range.begin == before && current_request_.get() == current && current) return;
  }
}

// Returns true once a whole head is in parsed_request_ and its URL in request_url_. The parser is
// a member, so a head split over several deliveries is put together across calls.
bool Http1Processor::ParseRequestHead(DataRange& range) {
  if (!request_parser_) {
    const auto* skipped = reinterpret_cast<const char*>(range.begin);
    hp::SkipLeadingLineBreaks(skipped, reinterpret_cast<const char*>(range.end));
    if (reinterpret_cast<const std::uint8_t*>(skipped) != range.begin) {
      // The skipped bytes may have been all there were, so control goes back to the loop, which
      // tests the range again before a parser is started.
      range.begin = reinterpret_cast<const std::uint8_t*>(skipped);
      return false;
    }
    request_parser_.emplace(hp::Http1HeaderParser::StartLineCheck::kRequest);
  }
  std::string_view input = View(range);
  std::shared_ptr<hp::IHeader> head;
  try {
    head = request_parser_->Parse(input);
  } catch (...) {
    // The parser holds what it consumed: it goes out with the head's bytes, never twice.
    range.begin = Bytes(input);
    throw;
  }
  // Parse has advanced input past what it took, so the range now starts at the body or at the next
  // request.
  range.begin = Bytes(input);
  if (!head) return false;
  request_parser_.reset();
  parsed_request_ = hp::RequestHeader::Create(std::move(head));
  request_url_ = CreateRequestUrl(GetTracer(), services_->url_formatter.get(), services_->url_technical2.get(),
                                  connection_.get(), *parsed_request_);
  return true;
}

// Both callbacks must agree. The URL is asked about first, so the head is serialised only for a
// request whose URL already qualifies.
bool Http1Processor::IsRequestSkipped() {
  IStreamSkipCallbacks* skip = services_->stream_skip.get();
  if (!skip) return false;
  const uvo::types::string_t& url = request_url_->GetNative();
  if (!skip->CheckRequestUrl(connection_->GetProcess(), url)) return false;
  helpers::Buffer head;
  parsed_request_->Serialize(head);
  return skip->CheckRequestHead(connection_->GetProcess(), url, head.data(), head.data() + head.size());
}

// The first call for a request creates its session and puts it in a queue. Each call then feeds
// the session, and when the message is complete the end of the call decides whether the request
// stays queued for a server response, is dropped or closes the connection.
void Http1Processor::ProcessRequest(DataRange& range) {
  if (!current_request_) {
    // Behind held requests a request waits from its start, so that nothing of it reaches the
    // server before them.
    const bool behind_held = !held_.empty();
    RequestPtr session = factories_.create_request(GetTracer(), RequestServices(), settings_->data_session,
                                                   std::move(parsed_request_), std::move(request_url_), behind_held);
    // Moving does not guarantee that these are empty, since that depends on how the factory takes
    // them. The resets make sure that no later flush sends this head a second time.
    parsed_request_.reset();
    request_url_.reset();
    // This is set before the pass-through test because Detach forwards the head through the
    // current session. The session is in no queue yet, so it does not count as a waiting message
    // there.
    current_request_ = session;
    ExchangeContext& exchange = session->GetContext();
    if (exchange.pass_through) {
      uvo::trace::write(GetTracer(), uvo::kTraceWarning, "Stream will be skipped");
      session->CancelAwaits();
      Detach(traffic_monitor::kToServer, range);
      range.begin = range.end;
      return;
    }
    // The limit covers both queues together and is tested before the new request is added: with a
    // limit of 2, one active and one held request, a third request throws.
    if (active_.size() + held_.size() >= max_request_queue_size_) {
      throw uvo::CheckFailedException(kFile, kLineQueueLimit);
    }
    // A request is held when another is already held, when a filter still keeps it or when an
    // asynchronous responder will answer it. Once one is held, the later ones join it through
    // behind_held, so none overtakes it on the way to the server.
    if (behind_held || session->IsAwaiting() || exchange.async_responder) {
      held_.push_back(QueuedRequest{session});
      session->OnQueued();
    } else {
      active_.push_back(QueuedRequest{session});
    }
  }

  // The session may reach Resume inside this call: the queues are read again afterwards.
  const RequestPtr session = current_request_;
  const bool done = session->ProcessData(range);
  // The call may have closed the connection or, through Resume, replaced the current request. What
  // this method knew about the session is then out of date, so it stops.
  if (!running() || current_request_ != session) return;
  UpdateHeldState();
  if (!done || !session->IsComplete()) {
    // A blocked request's body is consumed and dropped, never read as further requests; the
    // connection ends as soon as that request is the oldest.
    if (session->IsBlocked() && IsOldest(session.get())) {
      // A blocked request that is still in held_ is not found here. In that case the connection
      // closes without an answer being sent from this place.
      if (QueuedRequest* queued = FindActive(session.get())) {
        if (AnswerPending(*session) && !queued->answered) SendFilterResponse(*queued, range);
      }
      if (running()) CloseConnection(range);
      return;
    }
    // The message is not complete, but the bytes just processed may have let a filter decide, so
    // waiting messages get their chance now.
    if (!held_.empty() || !parked_.empty()) ReleaseQueued();
    return;
  }

  const std::uint32_t state = session->GetContext().state;
  if (active_.size() + held_.size() == 1 && IsOldest(session.get())) {
    QueuedRequest* queued = FindActive(session.get());
    // The session is the only queued request and the oldest, so it is either in active_ or first
    // in held_, and queued cannot stay null.
    if (!queued && !held_.empty()) queued = &held_[0];
    if (AnswerPending(*session) && !queued->answered) {
      SendFilterResponse(*queued, range);
      if (!running()) return;
    }
    // Blocked before data sent: nothing of the request reached the server, or what did must
    // not be answered as if it were whole.
    if (state == kExchangeBlocked) {
      CloseConnection(range);
      return;
    }
    // Example: a filter answered a GET and nothing went to the server. Left in the queue, the
    // request would stand in the way of those behind it, so it is removed from whichever queue has
    // it.
    if (!session->IsDataSent() && !session->IsHeld() && !session->GetContext().async_responder) {
      // No server response will come for it.
      Erase(held_, session.get());
      Erase(active_, session.get());
    }
  } else if (active_.empty() && held_.empty() && state == kExchangeBlocked) {
    CloseConnection(range);
    return;
  }
  // The next bytes start a new head. A session that is still waiting for its response stays alive
  // through its queue entry.
  current_request_.reset();
  if (!held_.empty() || !parked_.empty()) ReleaseQueued();
}

void Http1Processor::UpdateHeldState() {
  const RequestPtr session = current_request_;
  if (!session || session->IsHeld()) return;
  if (!session->IsAwaiting() && !session->GetContext().async_responder) return;
  QueuedRequest* queued = FindActive(session.get());
  if (!queued) return;
  QueuedRequest moved = std::move(*queued);
  Erase(active_, session.get());
  held_.push_back(std::move(moved));
  session->OnQueued();
}

// ---- response path

void Http1Processor::ResponseLoop(DataRange& range) {
  // Mirrors RequestLoop: several responses may arrive in one delivery, and the copies taken of the
  // position and the session detect a turn without progress.
  while (range.begin != range.end && running()) {
    const std::uint8_t* before = range.begin;
    const IHttp1ResponseSession* current = current_response_.get();
    if (!current_response_) {
      if (!ParseResponseHead(range)) continue;
      if (IsResponseSkipped()) {
        uvo::trace::write(GetTracer(), uvo::kTraceWarning, "Stream will be skipped");
        Detach(traffic_monitor::kToClient, range);
        return;
      }
    }
    ProcessResponse(range);
    if (range.begin == before && current_response_.get() == current && current) return;
  }
}

// Returns true when parsed_response_ is ready for ProcessResponse. False means that more bytes are
// needed or that the head was dealt with here, as with interim responses, an upgrade to h2c and a
// 408.
bool Http1Processor::ParseResponseHead(DataRange& range) {
  if (parsed_response_) return true;
  if (!response_parser_) {
    const auto* skipped = reinterpret_cast<const char*>(range.begin);
    hp::SkipLeadingLineBreaks(skipped, reinterpret_cast<const char*>(range.end));
    if (reinterpret_cast<const std::uint8_t*>(skipped) != range.begin) {
      range.begin = reinterpret_cast<const std::uint8_t*>(skipped);
      return false;
    }
    response_parser_.emplace(hp::Http1HeaderParser::StartLineCheck::kStatus);
    // A new head starts a new wait, so the time noted for an earlier one must not count.
    response_wait_timed_ = false;
  }
  std::string_view input = View(range);
  std::shared_ptr<hp::IHeader> head;
  try {
    head = response_parser_->Parse(input);
  } catch (...) {
    // As in ParseRequestHead, what the parser took is removed from the range even on failure, so
    // that a later flush does not send it twice.
    range.begin = Bytes(input);
    throw;
  }
  range.begin = Bytes(input);
  if (!head) {
    // The wait starts with the head's first delivery; the clock is read only for a head that
    // did not come whole in it.
    if (!response_wait_timed_) {
      // Without a clock the start is 0, which does no harm because IsKeepAliveDue returns false in
      // that case.
      response_wait_start_ = services_->clock ? static_cast<std::int64_t>(services_->clock->Now()) : 0;
      response_wait_timed_ = true;
    }
    if (IsKeepAliveDue()) {
      Send(traffic_monitor::kToClient, Bytes(kKeepAliveLine), Bytes(kKeepAliveLine) + kKeepAliveLine.size());
    }
    return false;
  }
  response_parser_.reset();
  parsed_response_ = hp::ResponseHeader::Create(std::move(head));
  const std::uint16_t status = parsed_response_->GetStatusCode();

  // Found before the status is examined, because interim, upgrade and ordinary responses all need
  // to know the request they belong to. It is null when no request waits for the server.
  QueuedRequest* request = NextToAnswer();
  if (status == 100 || status == 102 || status == 103) {
    // Interim responses go out at once; the final one still pairs with the same request. The
    // client of an exchange a filter answered or blocked must not see them.
    const bool dropped = request && (AnswerPending(*request->session) || request->session->IsBlocked());
    if (!dropped) SendHead(traffic_monitor::kToClient, *parsed_response_);
    parsed_response_.reset();
    return false;
  }
  if (request) {
    const RequestPtr session = request->session;
    if (status == 101) {
      // Both heads must carry Upgrade: a 101 that the client did not ask for is an error, whatever
      // protocol it names.
      const std::shared_ptr<hp::IRequestHeader>& request_head = session->GetContext().request_head;
      if (!parsed_response_->HasField("Upgrade") || !request_head || !request_head->HasField("Upgrade")) {
        ThrowUpgradeError(kLineUpgradeWithoutField);
      }
      // A request that a filter answered or blocked never switches: the response takes the
      // ordinary path, which swallows it or ends the connection.
      if (IsH2c(request_head->GetField("Upgrade")) && !AnswerPending(*session) && !session->IsBlocked()) {
        if (!IsH2c(parsed_response_->GetField("Upgrade"))) ThrowUpgradeError(kLineUpgradeNotH2c);
        const std::string_view settings = request_head->GetField("HTTP2-Settings");
        {
          uvo::ref_ptr<NextProtoHttp2Context> context = CreateNextProtoHttp2Context(
              GetTracer(), Bytes(settings), Bytes(settings) + settings.size(), session->GetContext());
          // The HTTP/2 context, made from the request's HTTP2-Settings field, is attached to the
          // connection before the 101 goes out, so it is already in place when detection starts
          // anew.
          connection_->SetContext(kNextProtoHttp2ContextKey, context.get());
        }
        uvo::trace::write(GetTracer(), uvo::kTraceInfo, "Connection upgraded to http2. Detach from stream");
        SendHead(traffic_monitor::kToClient, *parsed_response_);
        parsed_response_.reset();
        // Bytes behind the 101 head already belong to the new protocol, so they are handed to
        // detection and not parsed as HTTP/1. The range is then emptied to end the loop.
        ConnectionControllerWrapper::SwitchToDetect(controller_.get(), nullptr, nullptr, range.begin, range.end);
        range.begin = range.end;
        state_ = State::kSwitched;
        return false;
      }
      return true;
    }
    if (status != 408) return true;
  } else if (status != 408) {
    ThrowEmptyQueue();
  }
  // 408: the server gives up on the connection; nothing of it reaches the client.
  parsed_response_.reset();
  // The parsed head was dropped just above, and closing discards the rest of the range, so the
  // client sees only the end of the connection.
  CloseConnection(range);
  return false;
}

bool Http1Processor::IsKeepAliveDue() {
  // Only between messages: a response current or parked is the client's next bytes.
  if (!parked_.empty() || !services_->clock) return false;
  const std::int64_t now = static_cast<std::int64_t>(services_->clock->Now());
  // The clock counts 100-nanosecond ticks: a difference of 60,000,000 ticks is 6,000 ms, which
  // reaches a limit of 5,000. On the first delivery the start was read a moment ago, so the line
  // is normally not due yet.
  const std::uint32_t elapsed = static_cast<std::uint32_t>((now - response_wait_start_) / kTicksPerMs);
  if (elapsed < settings_->data_session.hold_time_limit) return false;
  return connection_->IsBrowser();
}

// As for requests, the URL is asked about before the head is serialised. A response without a
// waiting request or without a request URL is never skipped.
bool Http1Processor::IsResponseSkipped() {
  IStreamSkipCallbacks* skip = services_->stream_skip.get();
  QueuedRequest* request = NextToAnswer();
  if (!skip || !request) return false;
  const std::shared_ptr<const IInternalUrl>& url = request->session->GetContext().request_url;
  if (!url) return false;
  if (!skip->CheckResponseUrl(connection_->GetProcess(), url->GetNative())) return false;
  helpers::Buffer head;
  parsed_response_->Serialize(head);
  return skip->CheckResponseHead(connection_->GetProcess(), url->GetNative(), head.data(), head.data() + head.size());
}

// The first call pairs the parsed head with its request and creates the session. Later calls feed
// that session until it reports the end, and the response is then blocked, parked or finished.
void Http1Processor::ProcessResponse(DataRange& range) {
  if (!current_response_) {
    QueuedRequest* queued = NextToAnswer();
    if (!queued) {
      ThrowEmptyQueue();
    }
    RequestPtr request = queued->session;
    // Responses of older requests still to go out: this one waits for them.
    const bool behind = !parked_.empty() || &active_[0] != queued;
    ExchangeContext& exchange = request->GetContext();
    // Records that the server answered before the whole request had passed, while the request's
    // completeness can still be read at that moment.
    exchange.request_incomplete_at_response = request->IsComplete() ? 0 : 1;
    if (request->IsBlocked()) {
      CloseConnection(range);
      return;
    }
    // From here on NextToAnswer passes over this entry, so the following response pairs with the
    // next request even while this one is still in the queue.
    queued->has_response = true;
    ResponsePtr response;
    if (exchange.response_holder.Get()) {
      // A filter has already answered this request, so the server's response gets a session that
      // swallows it; the client must not receive two answers.
      response = factories_.create_dummy_response(GetTracer(), ResponseServices(), settings_->data_session, request,
                                                  parsed_response_);
    } else {
      exchange.response_holder.Disarm();
      response = factories_.create_response(GetTracer(), ResponseServices(), settings_->data_session, request,
                                            parsed_response_);
    }
    current_response_ = std::move(response);
    response_request_ = std::move(request);
    // OnQueued comes after current_response_ is set and before the first body bytes, so the
    // response waits from its start and nothing of it overtakes older ones.
    if (behind) current_response_->OnQueued();
    const std::uint16_t status = parsed_response_->GetStatusCode();
    // Statuses from 400 upwards are reported as statistics only; the response itself goes on as
    // usual.
    if (status > 399) {
      SendErrorStatistics(traffic_monitor::kToClient, static_cast<uvo::result_t>(kStatusReportCode | (status & 0xFFF)),
                          kFile, kLineStatusReport, false);
    }
    parsed_response_.reset();
  }

  const ResponsePtr response = current_response_;
  const RequestPtr request = response_request_;
  const bool done = response->ProcessData(range);
  if (!running() || current_response_ != response || !done) return;

  // This must happen while response_request_ still names the request, because an error in later
  // response bytes may find no request to take a URL from.
  RememberStatisticsUrl(request.get());
  if (response->IsBlocked()) {
    current_response_.reset();
    response_request_.reset();
    AnswerQueuedRequests(range);
    if (running()) CloseConnection(range);
    return;
  }
  if (!parked_.empty() || response->IsAwaiting() || response->IsHeld()) {
    parked_.push_back(ParkedResponse{response, request});
    // A response that started behind others was queued at its creation, so OnQueued is called here
    // only for one that is not held yet.
    if (!response->IsHeld()) response->OnQueued();
  } else {
    Erase(active_, request.get());
  }
  current_response_.reset();
  response_request_.reset();
  // False means that the oldest request is blocked, and closing is left to the caller.
  if (!AnswerQueuedRequests(range)) {
    if (running()) CloseConnection(range);
    return;
  }
  if (running() && (!held_.empty() || !parked_.empty())) ReleaseQueued();
}

// Works from the front of active_ to send filter answers whose turn has come. With A answered by a
// filter and never sent, and B sent to the server, A's answer goes out, A is removed and the loop
// stops at B with true.
bool Http1Processor::AnswerQueuedRequests(DataRange& range) {
  while (running() && !active_.empty()) {
    const RequestPtr request = active_[0].session;
    // The server's response to this request is parked or still arriving, so nothing behind it may
    // go out yet.
    if (active_[0].has_response) return true;
    if (AnswerPending(*request) && !active_[0].answered) {
      SendFilterResponse(active_[0], range);
      if (!running()) return true;
      // Sending can change the queue, so the front entry is compared with the request again before
      // more is concluded from it.
      if (active_.empty() || active_[0].session != request) continue;
    }
    // A blocked request closes the connection once it is the oldest, whatever reached the
    // server of it.
    if (request->IsBlocked()) return false;
    // The server has seen this request and its response is still to come, either for the client or
    // to be swallowed.
    if (request->IsDataSent()) return true;
    Erase(active_, request.get());
  }
  return true;
}

void Http1Processor::SendFilterResponse(QueuedRequest& request, DataRange& range) {
  // This copy keeps the session and its exchange context alive, whatever happens to the queue
  // entry during the calls below.
  const RequestPtr session = request.session;
  ExchangeContext& exchange = session->GetContext();
  const auto response = uvo::try_query_interface<IResponseMessage>(exchange.response_holder.Get());
  if (!response) throw uvo::CheckResultFailedException(wrapper::kResponseMessageFile, 37, uvo::eNoInterface);
  const ByteVector raw = wrapper::GetRawMessage(*response);
  // Set before the bytes go out, so that neither a nested pass nor a failed send can lead to the
  // same answer being sent again.
  request.answered = true;
  Send(traffic_monitor::kToClient, raw.data(), raw.data() + raw.size());
  const uvo::ref_ptr<IResponseMessageHeader> header = wrapper::GetHeader(*response);
  if (!header) throw uvo::CheckResultFailedException(wrapper::kResponseMessageFile, 15, uvo::eNotFound);
  // When this check returns true, the connection is handed to protocol detection and this
  // processor stops. Callers therefore test running() after each answer.
  if (factories_.check_filter_response(GetTracer(), *header, exchange, connection_.get(),
                                       services_->url_formatter.get(), services_->url_technical2.get(),
                                       services_->trusted_urls.get(), services_->web_socket_skip.get())) {
    ConnectionControllerWrapper::SwitchToDetect(controller_.get(), range.begin, range.end, nullptr, nullptr);
    range.begin = range.end;
    state_ = State::kSwitched;
  }
}

// ---- releasing held and parked messages

void Http1Processor::ReleaseQueued() {
  // A message released here may reach Resume again; that pass runs when this one is done.
  if (releasing_) {
    release_due_ = true;
    return;
  }
  releasing_ = true;
  try {
    do {
      // Cleared before the pass and not after it, so that a Resume arriving during the pass is
      // remembered and causes another one.
      release_due_ = false;
      ReleaseQueuedOnce();
    } while (release_due_ && running());
  } catch (...) {
    // Without this reset each later call would stop at the guard above, and nothing queued would
    // ever be released again.
    releasing_ = false;
    throw;
  }
  releasing_ = false;
}

void Http1Processor::ReleaseQueuedOnce() {
  DataRange none{nullptr, nullptr};
  // Parked responses, oldest first: each goes once no filter keeps it; the requests answered
  // by filters behind it get their answers in turn.
  while (running() && !parked_.empty()) {
    // Copied on purpose: Unhold can change parked_, and a reference into it would then dangle. For
    // the same reason the entry is looked up again by session before it is erased.
    const ParkedResponse parked = parked_[0];
    // Later parked responses wait as well, even if no filter keeps them, because responses must
    // leave in the order of their requests.
    if (parked.session->IsAwaiting()) break;
    if (parked.session->IsBlocked()) {
      CloseConnection(none);
      return;
    }
    parked.session->Unhold();
    if (!running()) return;
    for (std::size_t i = 0; i < parked_.size(); ++i) {
      if (parked_[i].session == parked.session) {
        parked_.erase(parked_.begin() + i, parked_.begin() + i + 1);
        break;
      }
    }
    Erase(active_, parked.request.get());
    if (!AnswerQueuedRequests(none)) {
      if (running()) CloseConnection(none);
      return;
    }
  }
  // The current response started behind others: it goes once they went out.
  if (running() && parked_.empty() && current_response_ && current_response_->IsHeld() && !active_.empty() &&
      active_[0].session == response_request_) {
    // Its request is now the oldest, so what the session has kept may go out. The response stays
    // current until its last byte has arrived.
    const ResponsePtr response = current_response_;
    response->Unhold();
  }
  // Held requests, oldest first, up to the first that a filter still keeps.
  while (running() && !held_.empty()) {
    const RequestPtr request = held_[0].session;
    ExchangeContext& exchange = request->GetContext();
    if (AnswerPending(*request)) {
      // With A waiting for the server and B answered by a filter, B moves behind A in active_, and
      // AnswerQueuedRequests sends B's answer once A is finished.
      if (!active_.empty()) {
        // Older requests wait for the server: the answer goes out after their responses.
        MoveToActive(request.get());
        continue;
      }
      if (!held_[0].answered) {
        SendFilterResponse(held_[0], none);
        if (!running()) return;
      }
      if (request->IsBlocked()) {
        CloseConnection(none);
        return;
      }
      // The entry keeps its answered flag when it moves, so the answer is not sent twice while the
      // request remains to pair with the server's response.
      if (request->IsDataSent() || request == current_request_) {
        // Its server response (to be swallowed) or the rest of its body is still to come.
        MoveToActive(request.get());
      } else {
        Erase(held_, request.get());
      }
      continue;
    }
    if (request->IsBlocked()) {
      if (active_.empty()) {
        CloseConnection(none);
        return;
      }
      // Older requests still expect responses, so the close is put off until this one reaches the
      // front of active_.
      MoveToActive(request.get());
      continue;
    }
    // Requests behind this one stay held too, which keeps the order in which the server receives
    // them.
    if (request->IsAwaiting() || exchange.async_responder) break;
    request->Unhold();
    if (!running()) return;
    // Unhold may have changed the queue, so the move happens only if this request is still the
    // first held one.
    if (!held_.empty() && held_[0].session == request) MoveToActive(request.get());
  }
}

// ---- detaching, closing and ending

bool Http1Processor::SomethingWaits() {
  if (!held_.empty() || !parked_.empty()) return true;
  if (current_response_ && current_response_->IsHeld()) return true;
  // A filter's answer still to send, or a server response still to swallow.
  for (const QueuedRequest& queued : active_) {
    // The holder stays filled after the answer was sent, so this also covers a request whose
    // server response must still be swallowed.
    if (AnswerPending(*queued.session)) return true;
  }
  return false;
}

// Takes the filters out of the path: what the sessions or parsers still hold goes out first, then
// the range, and after that the controller relays by itself. Success is returned even when the
// connection had to be closed instead.
uvo::result_t Http1Processor::Detach(std::uint32_t direction, DataRange& range) {
  // From here on bytes pass raw: safe only when nothing that filters keep is still to go out.
  if (SomethingWaits()) {
    uvo::trace::write(GetTracer(), uvo::kTraceWarning, "Messages still wait: connection closed instead of detached");
    CloseConnection(range);
    return uvo::sOk;
  }
  try {
    if (current_request_) {
      // Moving the session out empties the member first, so it is no longer the current request if
      // Detach throws, while the local keeps it alive during the call.
      const RequestPtr request = std::move(current_request_);
      request->Detach();
    } else {
      FlushRequestHead();
    }
    // The range holds bytes of one direction only, so it follows the held bytes of that side
    // alone. On the other side just the kept bytes are flushed.
    if (direction == traffic_monitor::kToServer) Send(traffic_monitor::kToServer, range.begin, range.end);
    if (current_response_) {
      const ResponsePtr response = std::move(current_response_);
      response_request_.reset();
      response->Detach();
    } else {
      FlushResponseHead();
    }
    if (direction != traffic_monitor::kToServer) Send(traffic_monitor::kToClient, range.begin, range.end);
  } catch (const ConnectionControllerException&) {
    throw;
  } catch (...) {
    // A sink that can no longer pass its message unchanged (re-framed bytes went out, or it
    // dropped a blocked message): raw bytes would not fit what went before.
    uvo::trace_exception_and_get_result(GetTracer(), "Detach");
    CloseConnection(range);
    return uvo::sOk;
  }
  // An empty range ends the caller's loop and keeps the bytes just sent from being used again.
  range.begin = range.end;
  ConnectionControllerWrapper::SwitchToRetranslate(controller_.get());
  state_ = State::kSwitched;
  return uvo::sOk;
}

// Sends either a complete parsed head or the raw bytes of an unfinished one, and nothing if there
// is neither. The view from the parser owns no bytes, so it is sent before the parser is reset.
void Http1Processor::FlushRequestHead() {
  if (parsed_request_) {
    SendHead(traffic_monitor::kToServer, *parsed_request_);
  } else if (request_parser_) {
    const std::string_view held = request_parser_->TakeBuffered();
    Send(traffic_monitor::kToServer, Bytes(held), Bytes(held) + held.size());
  }
  parsed_request_.reset();
  request_url_.reset();
  request_parser_.reset();
}

void Http1Processor::FlushResponseHead() {
  if (parsed_response_) {
    SendHead(traffic_monitor::kToClient, *parsed_response_);
  } else if (response_parser_) {
    const std::string_view held = response_parser_->TakeBuffered();
    Send(traffic_monitor::kToClient, Bytes(held), Bytes(held) + held.size());
  }
  parsed_response_.reset();
  response_parser_.reset();
}

void Http1Processor::CloseConnection(DataRange& range) {
  // The rest of the input is dropped and the state set before the controller is called. If Close
  // throws or calls back, running() is already false and nothing more is processed.
  range.begin = range.end;
  state_ = State::kClosed;
  ConnectionControllerWrapper::Close(controller_.get());
}

// Example: with A answered by a filter, B meant for the server and C answered by a filter, A stays
// while B and C are dropped.
void Http1Processor::EndRequestSide() {
  // The server hears the end next: held requests that still had to reach it go, and so does
  // every held request after the first of them (its answer would pair with the dropped one).
  // Those before it that filters answer, and the parked responses, still reach the client.
  bool dropping = false;
  for (std::size_t i = 0; i < held_.size();) {
    const RequestPtr request = held_[i].session;
    ExchangeContext& exchange = request->GetContext();
    // An asynchronous responder counts as an answer, because the request will be answered without
    // the server.
    const bool answered = AnswerPending(*request) || exchange.async_responder;
    if (!dropping && answered) {
      ++i;
      continue;
    }
    dropping = true;
    if (exchange.async_responder) {
      uvo::check_result(exchange.async_responder->Shutdown(), kFile, kLineShutdown);
    }
    // Erasing moves the next entry to this index, so i advances only past the entries that are
    // kept.
    held_.erase(held_.begin() + i, held_.begin() + i + 1);
  }
  if (current_request_) {
    const RequestPtr request = std::move(current_request_);
    request->EndOfData();
  } else {
    FlushRequestHead();
  }
}

// The server sends nothing more. Responders are shut down while the queue still owns their
// sessions, and only then are held requests and parked responses dropped. The current response
// hears the end last, or the kept bytes of an unfinished head are flushed.
void Http1Processor::EndResponseSide() {
  for (const QueuedRequest& queued : held_) {
    const uvo::ref_ptr<uvo::IShutdown>& responder = queued.session->GetContext().async_responder;
    if (responder) uvo::check_result(responder->Shutdown(), kFile, kLineShutdown);
  }
  held_.clear();
  parked_.clear();
  if (current_response_) {
    const ResponsePtr response = std::move(current_response_);
    response_request_.reset();
    response->EndOfData();
  } else {
    FlushResponseHead();
  }
}

// ---- errors

uvo::result_t Http1Processor::HandleError(std::uint32_t direction, DataRange& range, uvo::result_t code) {
  try {
    const bool callback_on = direction == traffic_monitor::kToServer ? settings_->request_errors != 0
                                                                     : settings_->response_errors != 0;
    // With the callback switched off the stream is detached at once. With it on, the callback
    // decides: true detaches, false gives the original code to the host. A failure in here also
    // returns that code and not the new one.
    if (!callback_on) return Detach(direction, range);
    const bool carry_on = direction == traffic_monitor::kToServer ? OnRequestError() : OnResponseError(range);
    if (carry_on) return Detach(direction, range);
    return code;
  } catch (...) {
    uvo::trace_exception_and_get_result(GetTracer(), "HandleError");
    return code;
  }
}

bool Http1Processor::OnRequestError() {
  IStreamSkipCallbacks* callbacks = services_->stream_skip.get();
  // An error before a session exists, such as one in the head itself, finds no current request and
  // is therefore returned to the host.
  if (!callbacks || !current_request_) return false;
  helpers::Buffer head;
  if (const auto request_head = current_request_->GetRequestHeader()) request_head->Serialize(head);
  const std::shared_ptr<const IInternalUrl>& url = current_request_->GetContext().request_url;
  const uvo::types::string_t text = url ? url->GetTechnical() : uvo::types::string_t();
  return callbacks->OnRequestError(connection_->GetProcess(), text, head.data(), head.data() + head.size());
}

bool Http1Processor::OnResponseError(const DataRange& range) {
  IStreamSkipCallbacks* callbacks = services_->stream_skip.get();
  if (!callbacks) return false;
  helpers::Buffer head;
  // The callback is shown the parsed head if there is one, otherwise what the parser holds, and
  // the raw range only if there is neither.
  const std::uint8_t* begin = range.begin;
  const std::uint8_t* end = range.end;
  std::shared_ptr<hp::IResponseHeader> response_head =
      current_response_ ? current_response_->GetResponseHeader() : parsed_response_;
  if (response_head) {
    response_head->Serialize(head);
    begin = head.data();
    end = head.data() + head.size();
  } else if (response_parser_) {
    const std::string_view held = response_parser_->TakeBuffered();
    begin = Bytes(held);
    end = Bytes(held) + held.size();
  }
  const uvo::types::string_t url = GetStatisticsUrl(traffic_monitor::kToClient);
  if (url.empty()) return false;
  return callbacks->OnResponseError(connection_->GetProcess(), url, begin, end);
}

// Looks for a URL in steps: the request concerned, then for responses the URL remembered from the
// last finished one, and finally the remote name of the connection.
uvo::types::string_t Http1Processor::GetStatisticsUrl(std::uint32_t direction) {
  uvo::types::string_t url;
  RequestPtr request;
  if (direction == traffic_monitor::kToServer) {
    request = current_request_;
  } else if (response_request_) {
    request = response_request_;
  } else if (QueuedRequest* next = NextToAnswer()) {
    request = next->session;
  }
  if (request && request->GetContext().request_url) {
    url = request->GetContext().request_url->GetTechnical();
  } else if (direction != traffic_monitor::kToServer && (response_parser_ || parsed_response_ || current_response_)) {
    url = last_statistics_request_url_ ? last_statistics_request_url_->GetTechnical() : last_statistics_url_;
  }
  if (url.empty()) url = RemoteNameForReport(connection_.get());
  return url;
}

void Http1Processor::RememberStatisticsUrl(IHttp1RequestSession* request) {
  // What GetStatisticsUrl answers now, without copying the text in the common case.
  const std::shared_ptr<const IInternalUrl>* url = request ? &request->GetContext().request_url : nullptr;
  if (url && *url && !(*url)->GetTechnical().empty()) {
    // Keeping the shared URL object avoids copying its text. While this pointer is set,
    // GetStatisticsUrl prefers it to last_statistics_url_.
    last_statistics_request_url_ = *url;
    return;
  }
  // The text is worked out before the pointer is reset, because GetStatisticsUrl may itself answer
  // from that pointer.
  last_statistics_url_ = GetStatisticsUrl(traffic_monitor::kToClient);
  last_statistics_request_url_.reset();
}

// Reporting must not replace the error being reported, so whatever goes wrong in here is traced
// and dropped.
void Http1Processor::SendErrorStatistics(std::uint32_t direction, uvo::result_t code, const char* file,
                                         std::int32_t line, bool returned) noexcept {
  try {
    ErrorStatisticsRecord record;
    record.direction = static_cast<std::int32_t>(direction);
    record.code = static_cast<std::uint32_t>(code);
    record.source_file = file ? file : "";
    record.line = line;
    record.returned = returned ? 1 : 0;
    RequestPtr request = direction == traffic_monitor::kToServer ? current_request_ : response_request_;
    if (!request && direction != traffic_monitor::kToServer) {
      if (QueuedRequest* next = NextToAnswer()) request = next->session;
    }
    if (request) {
      if (const std::shared_ptr<hp::IRequestHeader> head = request->GetRequestHeader()) {
        record.referer_or_origin = hp::GetRefererOrOrigin(*head);
        record.method = uvo::types::string_t(head->GetMethod());
      }
    }
    // The namespace is needed because the method of the same name would otherwise hide the free
    // function.
    pipeline::SendErrorStatistics(services_->error_statistics.get(), GetStatisticsUrl(direction), connection_.get(),
                                  record);
  } catch (...) {
    uvo::trace_exception_and_get_result(GetTracer(), "SendErrorStatistics");
  }
}

// ---- helpers

Http1Processor::QueuedRequest* Http1Processor::FindActive(const IHttp1RequestSession* session) noexcept {
  for (QueuedRequest& queued : active_) {
    if (queued.session.get() == session) return &queued;
  }
  return nullptr;
}

// Skips requests that already have a response and those a filter answered or blocked before
// anything was sent. With A's response parked, B answered unsent and C sent, the next response
// belongs to C.
Http1Processor::QueuedRequest* Http1Processor::NextToAnswer() {
  for (QueuedRequest& queued : active_) {
    if (queued.has_response) continue;
    IHttp1RequestSession& request = *queued.session;
    if (!request.IsDataSent() && (AnswerPending(request) || request.IsBlocked())) continue;
    return &queued;
  }
  return nullptr;
}

// Every active request is older than the held ones, so held_ counts only when active_ is empty.
bool Http1Processor::IsOldest(const IHttp1RequestSession* session) const noexcept {
  if (!active_.empty()) return active_[0].session.get() == session;
  return !held_.empty() && held_[0].session.get() == session;
}

// Finding no match is normal: ProcessRequest calls this for both queues although the session is in
// one of them at most.
void Http1Processor::Erase(uvo::types::vector_t<QueuedRequest>& queue, const IHttp1RequestSession* session) noexcept {
  for (std::size_t i = 0; i < queue.size(); ++i) {
    if (queue[i].session.get() == session) {
      queue.erase(queue.begin() + i, queue.begin() + i + 1);
      return;
    }
  }
}

// The whole entry moves, flags included, and goes to the end of active_. ReleaseQueuedOnce passes
// the first held request, so the order is preserved.
void Http1Processor::MoveToActive(const IHttp1RequestSession* session) {
  for (std::size_t i = 0; i < held_.size(); ++i) {
    if (held_[i].session.get() == session) {
      QueuedRequest moved = std::move(held_[i]);
      held_.erase(held_.begin() + i, held_.begin() + i + 1);
      active_.push_back(std::move(moved));
      return;
    }
  }
}

// The fields are filled by position, so this list must follow the order of the record. The
// pointers carry no ownership: the processor's members keep the objects alive, and the record
// refers to the processor itself for Resume and Ping.
Http1RequestSessionServices Http1Processor::RequestServices() noexcept {
  const Http1ProcessorServices& s = *services_;
  return {s.statistics_allocator.get(),
          connection_.get(),
          s.url_formatter.get(),
          s.url_technical2.get(),
          s.trusted_urls.get(),
          s.configuration.get(),
          s.web_statistics.get(),
          s.clock.get(),
          s.hold_veto.get(),
          controller_.get(),
          static_cast<IResumableProtocolProcessor*>(this),
          s.filters.get(),
          static_cast<IPing*>(this),
          s.transformers.get(),
          s.charset_converters.get(),
          s.auth_failure_counter.get(),
          s.error_statistics.get()};
}

// Filled by position as well, but in a different order from the request record, so entries cannot
// be copied across without checking their places.
Http1ResponseSessionServices Http1Processor::ResponseServices() noexcept {
  const Http1ProcessorServices& s = *services_;
  return {s.statistics_allocator.get(),
          connection_.get(),
          s.clock.get(),
          controller_.get(),
          static_cast<IResumableProtocolProcessor*>(this),
          s.filters.get(),
          s.url_formatter.get(),
          s.url_technical2.get(),
          s.trusted_urls.get(),
          s.web_socket_skip.get(),
          s.hold_veto.get(),
          s.auto_exclusion.get(),
          s.configuration.get(),
          s.filter_info_provider.get(),
          s.web_statistics.get(),
          s.transformers.get(),
          s.charset_converters.get(),
          s.auth_failure_counter.get(),
          s.error_statistics.get()};
}

void Http1Processor::Send(std::uint32_t direction, const std::uint8_t* begin, const std::uint8_t* end) {
  // Flushing often finds nothing to send, so empty ranges, null ones included, stop here and do
  // not reach the controller.
  if (begin == end) return;
  ConnectionControllerWrapper::SendData(controller_.get(), direction, begin, end);
}

void Http1Processor::SendHead(std::uint32_t direction, const hp::IHeader& head) {
  // The head is sent as serialised from its parsed form, and this buffer lives until Send has
  // returned.
  helpers::Buffer bytes;
  head.Serialize(bytes);
  Send(direction, bytes.data(), bytes.data() + bytes.size());
}

}  // namespace traffic_processing::protocollers::http::pipeline
