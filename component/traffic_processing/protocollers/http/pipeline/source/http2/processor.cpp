/*
 * Relays one HTTP/2 connection between the client, side 0, and the server, side 1, or answers the
 * client itself when there is no server side. ProcessData cuts the input into frames,
 * DispatchFrame hands them to the stream manager or forwards them, and the outputs of both sides
 * are flushed at the end of the guarded call. Stream errors reset one stream, while connection
 * errors send GOAWAY to both sides and set failed_, after which further calls are refused.
 * Settings take effect at the other peer's ACK, so each side keeps a queue of lists not yet
 * acknowledged.
 */
#include <algorithm>
#include <cstring>
#include <utility>

#include "component/traffic_processing/protocollers/http/http_parser/http2/errors.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/alt_svc_filter.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/http2_processor.h"
#include "component/traffic_processing/traffic_monitor/connection_controller_wrapper.h"
#include "component/traffic_processing/traffic_monitor/stream_processor.h"
#include "component/uvo/rtl/error_handling/exception.h"

namespace traffic_processing::protocollers::http::pipeline {
namespace {

namespace hp = http_parser;
using traffic_monitor::ConnectionControllerException;
using traffic_monitor::ConnectionControllerWrapper;

constexpr const char* kFile = "component/traffic_processing/protocollers/http/pipeline/source/http2/processor";
// Positions given with the errors raised and the faults reported here; they reach the error
// statistics. The values are constants and do not follow the code when it moves.
constexpr std::int32_t kLinePingAfterError = 213;
constexpr std::int32_t kLineOnIdle = 310;
constexpr std::int32_t kLinePreface = 336;
constexpr std::int32_t kLineContinuation = 375;
constexpr std::int32_t kLineBlockPending = 379;
constexpr std::int32_t kLineStreamZero = 420;
constexpr std::int32_t kLinePushFromClient = 476;
constexpr std::int32_t kLineRstReport = 517;
constexpr std::int32_t kLineTooManySettings = 540;
constexpr std::int32_t kLineAckWithoutSettings = 556;
constexpr std::int32_t kLineGoAwayReport = 627;
constexpr std::int32_t kLineUnknownType = 739;

// The frame type is put into the low bits: type 0x20 is reported as 0xA5710020.
constexpr std::uint32_t kUnknownFrameTypeCode = 0xA5710000u;

// The codes of received RST_STREAM and GOAWAY frames that tell of a fault worth reporting.
constexpr bool IsReportedErrorCode(std::uint32_t code) noexcept {
  return code == hp::kProtocolError || code == hp::kInternalError || code == hp::kFlowControlError ||
         code == hp::kFrameSizeError || code == hp::kCompressionError || code == hp::kInadequateSecurity;
}

// Takes the first fragment of a header block. A block that the frame holds whole needs its
// carrier only for the call; one that CONTINUATION frames go on with gets its carrier back.
template <class Carrier, class... Args>
std::unique_ptr<IHeadersCarrierProcessor> StartHeaderBlock(hp::Http2Bytes fragment, bool end_headers,
                                                           Args&&... args) {
  const std::uint8_t* begin = fragment.data();
  const std::uint8_t* end = begin + fragment.size();
  // With END_HEADERS the carrier can live on the stack, since AddFragment decodes and delivers the
  // block before it returns. Otherwise the heap carrier keeps its own copy of the fragment, so it
  // does not depend on the frame, which is recycled after dispatch.
  if (end_headers) {
    Carrier carrier(std::forward<Args>(args)...);
    carrier.AddFragment(begin, end, true);
    return nullptr;
  }
  auto carrier = std::make_unique<Carrier>(std::forward<Args>(args)...);
  carrier->AddFragment(begin, end, false);
  return carrier;
}

}  // namespace

// ---- creation

void Http2Processor::Create(traffic_monitor::IProtocolProcessor** out, uvo::ref_ptr<uvo::ITracer> tracer,
                            std::shared_ptr<const Http2Settings> settings,
                            std::shared_ptr<const Http2ProcessorServices> services,
                            uvo::ref_ptr<INextProtoHttp2Context> upgrade,
                            uvo::ref_ptr<traffic_monitor::IConnectionInfoEx> connection,
                            uvo::ref_ptr<traffic_monitor::IConnectionController> controller) {
  *out = CreateWithSessions(std::move(tracer), std::move(settings), std::move(services), upgrade.get(),
                            std::move(connection), std::move(controller), DefaultHttp2SessionFactories())
             .detach();
}

uvo::ref_ptr<traffic_monitor::IProtocolProcessor> Http2Processor::CreateWithSessions(
    uvo::ref_ptr<uvo::ITracer> tracer, std::shared_ptr<const Http2Settings> settings,
    std::shared_ptr<const Http2ProcessorServices> services, INextProtoHttp2Context* upgrade,
    uvo::ref_ptr<traffic_monitor::IConnectionInfoEx> connection,
    uvo::ref_ptr<traffic_monitor::IConnectionController> controller, const Http2SessionFactories& factories) {
  // The new object comes with one reference, which adopt takes over without adding another.
  Http2Processor* processor = uvo::detail::ObjectImpl<Http2Processor>::Create(
      std::move(tracer), std::move(settings), std::move(services), upgrade, std::move(connection),
      std::move(controller), factories);
  return uvo::ref_ptr<traffic_monitor::IProtocolProcessor>::adopt(processor);
}

// Holds what is kept per peer: the decoder for blocks read from it, and the encoder, builder and
// output for frames sent to it. The builder keeps using the encoder by raw pointer, so the encoder
// has to be constructed first and live as long.
Http2Processor::Side::Side(uvo::ITracer* tracer, std::uint32_t side, bool null_output, IOutFrameDumper& dumper,
                           helpers::Buffer& frame_buffer, traffic_monitor::IConnectionController* controller)
    : decoder(hp::hpack::Decoder::Create(hp::hpack::kDefaultTableSize)),
      // Toward the client the static table only; toward the server with indexing.
      encoder(hp::hpack::Encoder::Create(hp::hpack::kDefaultTableSize, side == 0 ? 0 : hp::hpack::Encoder::kModeIndexing)),
      builder(hp::FrameBuilder::Create(encoder.get())) {
  if (null_output) {
    output = std::make_unique<NullSourceOutput>();
  } else {
    output = SourceOutput::Create(tracer, side, *builder, dumper, frame_buffer, controller);
  }
}

Http2StreamCreationContext Http2Processor::MakeContext(const Http2ProcessorServices& services,
                                                       traffic_monitor::IConnectionInfoEx* connection,
                                                       traffic_monitor::IConnectionController* controller,
                                                       Http2Processor& self) noexcept {
  // The context holds raw pointers. They stay valid because the processor owns the services and
  // the connection objects. The processor itself is still being constructed at this point, so no
  // more than its address may be taken.
  Http2StreamCreationContext c;
  Http2SessionContext& s = c.session;
  s.statistics_allocator = services.statistics_allocator.get();
  s.connection = connection;
  s.url_formatter = services.url_formatter.get();
  s.url_technical2 = services.url_technical2.get();
  s.trusted_urls = services.trusted_urls.get();
  s.configuration = services.configuration.get();
  s.filter_info_provider = services.filter_info_provider.get();
  s.web_statistics = services.web_statistics.get();
  s.clock = services.clock.get();
  s.hold_veto = services.hold_veto.get();
  s.auto_exclusion = services.auto_exclusion.get();
  s.controller = controller;
  s.async_response_sender = &self;
  s.processor = &self;
  s.filters = services.filters.get();
  s.ping = &self;
  s.transformers = services.transformers.get();
  s.charset_converters = services.charset_converters.get();
  s.auth_failure_counter = services.auth_failure_counter.get();
  s.error_statistics = services.error_statistics.get();
  c.tunnel_detector_factory = services.tunnel_detector_factory.get();
  c.tcp_listener_factory = services.tcp_listener_factory.get();
  return c;
}

// The initialisers depend on one another: the dumper is made while the connection and services
// parameters still hold their objects, written_ wraps the dumper, the sides write through
// written_, and the stream manager gets the outputs, the client's behind gate_. Reordering the
// members in the class would change this sequence.
Http2Processor::Http2Processor(uvo::ref_ptr<uvo::ITracer> tracer, std::shared_ptr<const Http2Settings> settings,
                               std::shared_ptr<const Http2ProcessorServices> services,
                               INextProtoHttp2Context* upgrade,
                               uvo::ref_ptr<traffic_monitor::IConnectionInfoEx> connection,
                               uvo::ref_ptr<traffic_monitor::IConnectionController> controller,
                               const Http2SessionFactories& factories)
    : TracerProvider(tracer.get()),
      frame_dumper_(services->frame_dumper_factory
                        ? services->frame_dumper_factory->Create(tracer.get(), connection->GetDumpSink())
                        : std::make_shared<NullFrameDumper>()),
      connection_(std::move(connection)),
      controller_(std::move(controller)),
      settings_(std::move(settings)),
      services_(std::move(services)),
      no_server_side_(connection_->HasReason(traffic_monitor::kReasonNoServerSide)),
      written_(*frame_dumper_),
      sides_{Side(tracer.get(), 0, false, written_, frame_buffer_, controller_.get()),
             Side(tracer.get(), 1, no_server_side_, written_, frame_buffer_, controller_.get())},
      gate_(*sides_[0].output),
      stream_manager_(tracer.get(), MakeContext(*services_, connection_.get(), controller_.get(), *this), factories,
                      settings_->data_session, gate_, *sides_[1].output, upgrade) {
  // The h2c upgrade's HTTP2-Settings are the client's settings, in effect at the server since
  // the upgrade (RFC 7540 section 3.2.1); they came outside a frame, so they are checked here.
  if (upgrade != nullptr && !upgrade->GetSettings().empty()) {
    const Http2SettingsList& list = upgrade->GetSettings();
    try {
      // The whole list is checked before any entry is applied, so a list with one bad value
      // changes nothing.
      for (const hp::SettingsEntry& entry : list) hp::CheckSettingValue(entry);
      ApplySettings(0, list);
    } catch (const ConnectionError&) {
      // Kept for the first ProcessData call, which throws it again inside RunGuarded; there it
      // ends the connection with GOAWAY like an error found in a frame.
      upgrade_error_ = std::current_exception();
    }
  }
  if (no_server_side_) {
    // The module is the client's peer: its own SETTINGS open the connection, and the client's
    // ACK applies them as the server side's.
    Http2SettingsList own;
    own.push_back(hp::SettingsEntry{hp::kSettingsInitialWindowSize, 0, kOwnInitialWindow});
    Output(0).SendSettings(own);
    // Queued as if the server had sent it: the client's ACK then finds it in OnSettings and
    // applies it to side 1. Without this entry the ACK would count as one without SETTINGS.
    sides_[1].pending_settings.push_back(std::move(own));
    stream_manager_.SetServerReady();
  }
}

Http2Processor::~Http2Processor() = default;

// ---- the host's calls

template <class Body>
uvo::result_t Http2Processor::RunGuarded(const char* context, std::uint32_t direction, std::uint32_t stream_id,
                                         Body&& body) noexcept {
  // Once Fail has run, every guarded call returns the same code without running its body.
  if (failed_) return failed_code_;
  // A session may call in while it is being called (Resume, Send): what the outer call wrote
  // is flushed when it ends.
  if (guard_depth_ == 0) written_.Clear();
  // The depth falls again on every way out, including the early returns, so the next outermost
  // call clears the written marks.
  ++guard_depth_;
  struct Leave {
    std::uint32_t& depth;
    ~Leave() { --depth; }
  } leave{guard_depth_};
  try {
    uvo::result_t handled = uvo::sOk;
    try {
      body();
    } catch (...) {
      // Without a stream id there is nothing to reset, so the error goes on to the outer handlers.
      // With one, HandleFrameFailure resets the stream and returns its code, or throws again what
      // must end the connection.
      if (stream_id == kNoFrameStream) throw;
      handled = HandleFrameFailure(direction, stream_id);
    }
    // A call made from inside this one may have ended the connection.
    if (failed_) return failed_code_;
    FlushWritten();
    return handled;
  } catch (const ConnectionControllerException&) {
    // A failure of the host's controller is traced and returned, but failed_ stays unset and no
    // GOAWAY is written.
    return uvo::trace_exception_and_get_result(GetTracer(), context);
  } catch (const ConnectionError& e) {
    // Fail has to be called inside the handler, because it traces the exception being handled.
    // Errors that are neither controller nor connection errors end the connection as
    // INTERNAL_ERROR.
    return Fail(e.GetErrorCode());
  } catch (...) {
    return Fail(hp::kInternalError);
  }
}

// Accepts a run cut at any place. Stream errors are settled frame by frame inside the loop, so the
// remaining frames of the run are still processed and the result stays sOk.
uvo::result_t Http2Processor::ProcessData(std::uint32_t direction, const std::uint8_t* begin,
                                          const std::uint8_t* end) noexcept {
  if (direction > 1) return uvo::eInvalidArgument;
  return RunGuarded("ProcessData", direction, kNoFrameStream, [&] {
    if (upgrade_error_) {
      // Moved out and cleared before the throw, so it is raised once.
      std::exception_ptr error = std::move(upgrade_error_);
      upgrade_error_ = nullptr;
      std::rethrow_exception(error);
    }
    hp::Http2Bytes input(begin, static_cast<std::size_t>(end - begin));
    if (direction == 0) CheckPreface(input);
    Side& side = sides_[direction];
    // The test on failed_ matters when a session called back during a frame and that inner call
    // ended the connection: the rest of the run is then dropped.
    while (!input.empty() && !failed_) {
      std::unique_ptr<hp::Frame> frame;
      try {
        // The frame lives only for this call, so it may point into the host's run.
        frame = side.parser.ParseInPlace(input);
      } catch (const StreamError&) {
        // Must run inside this handler, since it throws the parser's error again. The parser has
        // stepped over the frame, so the loop continues with the next one.
        OnSkippedFrame(direction, side.parser.skipped());
        continue;
      }
      // No complete frame is left in this run; the rest of it comes with a later call.
      if (!frame) break;
      ProcessFrame(direction, *frame);
      side.parser.Recycle(std::move(frame));
      // One processed frame from the server is enough; repeating the call for later frames is
      // intended to be cheap of conditions here, as no check guards it.
      if (direction == 1) stream_manager_.SetServerReady();
    }
  });
}

// Does not use RunGuarded: an exception is traced and returned, without GOAWAY and without setting
// failed_. TerminateAll runs even on a failed connection, so pending responders are ended in that
// case too.
uvo::result_t Http2Processor::EndOfData(std::uint32_t direction) noexcept {
  if (direction > 1) return uvo::eInvalidArgument;
  try {
    written_.Clear();
    // Pending asynchronous responders go first: nothing may call into a stream that ends.
    stream_manager_.TerminateAll();
    if (failed_) return failed_code_;
    stream_manager_.EndOfData(direction);
    FlushWritten();
  } catch (...) {
    return uvo::trace_exception_and_get_result(GetTracer(), "EndOfData");
  }
  return uvo::sOk;
}

// Runs as direction 1, since the answer stands in for the server's. delivered starts as true, so
// that a call which failed before reaching the stream manager returns its own code and not
// eInvalidState.
uvo::result_t Http2Processor::Send(std::uint32_t stream_id, IResponseMessage* response) noexcept {
  bool delivered = true;
  const uvo::result_t result =
      RunGuarded("Send", 1, stream_id, [&] { delivered = stream_manager_.SendAsyncResponse(stream_id, response); });
  // An answer for a stream that is gone reaches nobody: the sender is told.
  if (result == uvo::sOk && !delivered) return uvo::eInvalidState;
  return result;
}

// The result is dropped: a failure has by then reset the stream, ended the connection or been
// traced.
void Http2Processor::Resume(std::uint32_t stream_id) noexcept {
  RunGuarded("Resume", 0, stream_id, [&] { stream_manager_.Resume(stream_id); });
}

// Reports a failed connection by an exception, unlike the noexcept calls around it. The fixed
// payload lets OnPing recognise the client's answer.
void Http2Processor::Ping() {
  // The connection has ended: no frame may follow the GOAWAY.
  if (failed_) throw uvo::ResultCodeException(kFile, kLinePingAfterError, failed_code_);
  Output(0).SendPing(false, kOwnPingPayload);
}

// ---- frames

void Http2Processor::CheckPreface(hp::Http2Bytes& input) {
  // The preface may come in pieces. If 10 of its 24 bytes came before, a run of 30 gives n = 14,
  // and the remaining 16 bytes are left in input for the frame parser.
  if (preface_matched_ == hp::kClientConnectionPrefaceSize) return;
  const std::size_t n = std::min(hp::kClientConnectionPrefaceSize - preface_matched_, input.size());
  // Compares the part at hand at once, so a client with a wrong start is refused before the whole
  // preface has come.
  if (std::memcmp(input.data(), hp::kClientConnectionPreface + preface_matched_, n) != 0) {
    throw ConnectionError(kFile, kLinePreface, hp::kProtocolError);
  }
  preface_matched_ += n;
  if (!no_server_side_) {
    // The preface goes on piece by piece as it came; the dumper sees it ahead of the frames.
    written_.DumpOutData(1, input.data(), input.data() + n);
    ConnectionControllerWrapper::SendData(controller_.get(), traffic_monitor::kToServer, input.data(),
                                          input.data() + n);
  }
  input = input.subspan(n);
}

// The frame is dumped before it is dispatched, so one that fails is still in the dump. The code
// returned by HandleFrameFailure is dropped: a stream error ends here, and a connection error is
// thrown on.
void Http2Processor::ProcessFrame(std::uint32_t direction, const hp::Frame& frame) {
  try {
    frame_dumper_->DumpInFrame(direction, frame);
    DispatchFrame(direction, frame);
  } catch (...) {
    HandleFrameFailure(direction, frame.stream_id);
  }
}

void Http2Processor::OnSkippedFrame(std::uint32_t direction, const hp::SkippedFrame& skipped) {
  // What would be a connection error on an idle stream stays one when the frame is too large.
  const bool acts_on_stream = skipped.type == hp::kDataFrame || skipped.type == hp::kRstStreamFrame ||
                              skipped.type == hp::kWindowUpdateFrame;
  // Both throws land in the handler below, which sorts them like errors of a dispatched frame. The
  // bare throw needs the StreamError that the caller is still handling.
  try {
    if (acts_on_stream && stream_manager_.IsIdle(skipped.stream_id)) {
      throw ConnectionError(kFile, kLineOnIdle, hp::kProtocolError);
    }
    throw;  // the parser's StreamError
  } catch (...) {
    HandleFrameFailure(direction, skipped.stream_id);
  }
  if (skipped.type != hp::kDataFrame) return;
  // Every DATA frame counts against the connection window, also one that never arrives whole
  // (RFC 9113 section 6.9); its stream was reset above.
  try {
    // The skipped length is counted although the payload was not delivered; left out, the two ends
    // would disagree about the connection window.
    stream_manager_.OnSkippedData(direction, skipped.length);
  } catch (...) {
    HandleFrameFailure(direction, skipped.stream_id);
  }
}

// Sorts the exception being handled, so it may be called only from a catch block. It returns the
// code if resetting one stream settles the matter and throws if the connection has to end. Clauses
// for particular errors stand before the general ones, which would otherwise take them.
uvo::result_t Http2Processor::HandleFrameFailure(std::uint32_t direction, std::uint32_t stream_id) {
  try {
    throw;
  } catch (const ConnectionControllerException&) {
    // Left to RunGuarded, which neither resets a stream nor sends GOAWAY for it.
    throw;
  } catch (const ConnectionError& e) {
    const uvo::result_t code = uvo::trace_exception_and_get_result(GetTracer(), "ProcessFrame");
    SendErrorStatistics(direction, 0, code, e.file(), e.line(), 1);
    throw;
  } catch (const StreamError& e) {
    const uvo::result_t code = uvo::trace_exception_and_get_result(GetTracer(), "ProcessFrame");
    // The stream named in the error is reset, whichever frame found it; stream 0 is no stream.
    const std::uint32_t named = e.GetStreamId();
    SendErrorStatistics(direction, named, code, e.file(), e.line(), 1);
    // The new error keeps the code of the old one. It is thrown from inside a handler, so the
    // clauses below do not see it and it reaches the caller.
    if (named == 0) throw ConnectionError(kFile, kLineStreamZero, e.GetErrorCode());
    stream_manager_.ResetStream(named, direction, e.GetErrorCode());
    return code;
  } catch (const traffic_monitor::StreamProcessor::HighLayerProtoError&) {
    const uvo::result_t code = uvo::trace_exception_and_get_result(GetTracer(), "ProcessFrame");
    // Frames on stream 0 concern the whole connection; thrown on, the error makes RunGuarded close
    // it with INTERNAL_ERROR. This kind of error is traced but not put into the statistics.
    if (stream_id == 0) throw;
    stream_manager_.ResetStream(stream_id, direction, hp::kInternalError);
    return code;
  } catch (const uvo::exception& e) {
    const uvo::result_t code = uvo::trace_exception_and_get_result(GetTracer(), "ProcessFrame");
    SendErrorStatistics(direction, stream_id, code, e.file(), e.line(), 1);
    if (stream_id == 0) throw;
    stream_manager_.ResetStream(stream_id, direction, hp::kInternalError);
    return code;
  } catch (...) {
    const uvo::result_t code = uvo::trace_exception_and_get_result(GetTracer(), "ProcessFrame");
    if (stream_id == 0) throw;
    stream_manager_.ResetStream(stream_id, direction, hp::kInternalError);
    return code;
  }
}

// An open header block is dealt with before the switch, since a block interrupted by another frame
// would leave the shared decoder out of step. In the switch, frames for a stream go to the stream
// manager, and GOAWAY and unlisted types are forwarded to the other side.
void Http2Processor::DispatchFrame(std::uint32_t direction, const hp::Frame& frame) {
  Side& side = sides_[direction];
  // A header block goes on only with CONTINUATION frames of its stream (RFC 9113 section 6.10).
  if (side.pending_block) {
    if (frame.type != hp::kContinuationFrame) throw ConnectionError(kFile, kLineBlockPending, hp::kProtocolError);
    if (frame.stream_id != side.pending_block->GetStreamId()) {
      throw ConnectionError(kFile, kLineContinuation, hp::kProtocolError);
    }
    // The carrier is moved out for the call and put back by OnHeaderBlockFragment if more
    // fragments follow.
    const hp::HeaderBlock block = hp::ParseContinuationFrame(frame);
    // A CONTINUATION fragment is the whole payload.
    OnHeaderBlockFragment(direction, std::move(side.pending_block), frame.payload, block.end_headers);
    return;
  }
  switch (frame.type) {
    case hp::kDataFrame: {
      const hp::DataFrame data = hp::ParseDataFrame(frame);
      // Has to be a named local: it is tied to the output of the opposite side and must last until
      // OnData has returned.
      const ReceivedFrameScope received(*sides_[1 - direction].output, frame);
      // The data range leaves out the padding, but the last argument is the whole payload size,
      // because flow control counts padding too: 5 data bytes in a payload of 10 count as 10.
      stream_manager_.OnData(frame.stream_id, direction, data.data.data(), data.data.data() + data.data.size(),
                             data.end_stream, static_cast<std::uint32_t>(frame.payload.size()));
      return;
    }
    case hp::kHeadersFrame: {
      const hp::HeadersFrame headers = hp::ParseHeadersFrame(frame);
      // A null result means that the block was complete and has been delivered already; otherwise
      // the carrier waits for CONTINUATION.
      if (auto pending = StartHeaderBlock<HeadersProcessor>(
              headers.block.fragment, headers.block.end_headers, frame.stream_id, stream_manager_, *side.decoder,
              hp::HeadersPriority{headers.priority, headers.has_priority}, direction, headers.end_stream)) {
        side.pending_block = std::move(pending);
      }
      return;
    }
    case hp::kPriorityFrame:
      stream_manager_.OnPriority(frame.stream_id, direction, hp::ParsePriorityFrame(frame));
      return;
    case hp::kRstStreamFrame: {
      const std::uint32_t code = hp::ParseRstStreamFrame(frame);
      // Reported before the stream manager acts on the reset, because the report looks up its
      // texts by the stream id.
      ReportErrorFrame(direction, frame.stream_id, code, kLineRstReport);
      stream_manager_.OnRstStream(frame.stream_id, direction, code);
      return;
    }
    case hp::kSettingsFrame: OnSettings(direction, hp::ParseSettingsFrame(frame)); return;
    case hp::kPushPromiseFrame: {
      // Only a server promises streams (RFC 9113 section 8.4).
      if (direction == 0) throw ConnectionError(kFile, kLinePushFromClient, hp::kProtocolError);
      const hp::PushPromiseFrame push = hp::ParsePushPromiseFrame(frame);
      if (auto pending = StartHeaderBlock<PushPromiseProcessor>(push.block.fragment, push.block.end_headers,
                                                                frame.stream_id, push.promised_stream_id,
                                                                stream_manager_, *sides_[1].decoder)) {
        side.pending_block = std::move(pending);
      }
      return;
    }
    case hp::kPingFrame: OnPing(direction, frame); return;
    case hp::kGoAwayFrame: {
      // Passed on as it came; the connection stays open, so streams in progress can go on.
      const hp::GoAwayFrame goaway = hp::ParseGoAwayFrame(frame);
      ReportErrorFrame(direction, 0, goaway.error_code, kLineGoAwayReport);
      Output(1 - direction).ForwardFrame(frame);
      return;
    }
    case hp::kWindowUpdateFrame: {
      // On an idle stream it is a connection error whatever it carries (RFC 9113 section 5.1):
      // an increment of 0 must not turn it into a RST_STREAM there.
      if (frame.stream_id != 0 && stream_manager_.IsIdle(frame.stream_id)) {
        throw ConnectionError(kFile, kLineOnIdle, hp::kProtocolError);
      }
      // Parsed after the idle test, as the parse itself may refuse the increment with a stream
      // error.
      const std::uint32_t increment = hp::ParseWindowUpdateFrame(frame);
      if (frame.stream_id != 0) {
        stream_manager_.OnWindowUpdate(frame.stream_id, direction, increment);
        return;
      }
      // The sender of the update enlarges the window for data sent to it, hence the output of the
      // same side. The frame is not forwarded: connection windows are kept separately for each
      // side.
      Output(direction).IncreaseWindow(increment);
      stream_manager_.OnConnectionWindow(direction);
      return;
    }
    // Reached only when no block is open, since the test before the switch takes the other case.
    case hp::kContinuationFrame: throw ConnectionError(kFile, kLineContinuation, hp::kProtocolError);
    case hp::kAltSvcFrame: OnAltSvc(direction, frame); return;
    default:
      // An unknown type is reported but still forwarded, as is a known or experimental type that
      // has no case here.
      if (!hp::IsKnownFrameType(frame.type) && !hp::IsExperimentalFrameType(frame.type)) {
        SendErrorStatistics(direction, frame.stream_id, static_cast<uvo::result_t>(kUnknownFrameTypeCode | frame.type), kFile, kLineUnknownType, 0);
      }
      Output(1 - direction).ForwardFrame(frame);
      return;
  }
}

void Http2Processor::OnHeaderBlockFragment(std::uint32_t direction, std::unique_ptr<IHeadersCarrierProcessor> processor,
                                           hp::Http2Bytes fragment, bool end_headers) {
  // If this throws, the carrier is destroyed and pending_block stays empty, so the next frame is
  // not taken for a part of the failed block.
  processor->AddFragment(fragment.data(), fragment.data() + fragment.size(), end_headers);
  if (!end_headers) sides_[direction].pending_block = std::move(processor);
}

void Http2Processor::ReportErrorFrame(std::uint32_t direction, std::uint32_t stream_id, std::uint32_t error_code,
                                      std::int32_t line) {
  // Codes outside the reported set, such as CANCEL, are traced but leave no statistics record;
  // NO_ERROR leaves neither.
  if (IsReportedErrorCode(error_code)) {
    SendErrorStatistics(direction, stream_id, hp::Http2ErrorResult(error_code), kFile, line, 0);
  }
  if (error_code != hp::kNoError) {
    uvo::trace::write(GetTracer(), uvo::kTraceError, hp::FormatStreamPrefix(stream_id),
                      hp::GetErrorCodeName(error_code));
  }
}

// SETTINGS from one peer are queued, forwarded to the other and applied when that other peer
// acknowledges them. An ACK from the client thus settles the oldest list of the server. Lists are
// matched by order alone, so nothing may be forwarded without being queued.
void Http2Processor::OnSettings(std::uint32_t direction, const hp::SettingsFrame& settings) {
  const std::uint32_t other = 1 - direction;
  if (settings.ack) {
    // The ACK acknowledges the other peer's oldest SETTINGS that went to this peer.
    std::deque<Http2SettingsList>& pending = sides_[other].pending_settings;
    if (pending.empty()) throw ConnectionError(kFile, kLineAckWithoutSettings, hp::kProtocolError);
    Http2SettingsList applied = std::move(pending.front());
    pending.pop_front();
    // The ACK goes first: a peer takes a larger window into use only once it has it.
    Output(other).SendSettingsAck();
    ApplySettings(other, applied);
    return;
  }
  // Nobody behind the module could acknowledge these, so they are applied and answered on the
  // spot.
  if (direction == 0 && no_server_side_) {
    ApplySettings(0, settings.entries);
    Output(0).SendSettingsAck();
    return;
  }
  std::deque<Http2SettingsList>& pending = sides_[direction].pending_settings;
  // Bounds the queue against a peer that sends SETTINGS faster than the other acknowledges them.
  if (pending.size() >= kMaxPendingSettings) throw ConnectionError(kFile, kLineTooManySettings, hp::kEnhanceYourCalm);
  Http2SettingsList forwarded = settings.entries;
  for (hp::SettingsEntry& entry : forwarded) {
    if (entry.id != hp::kSettingsMaxConcurrentStreams || entry.value <= kMaxConcurrentStreams) continue;
    entry.value = kMaxConcurrentStreams;
    break;
  }
  // Queued before UpdateDecoderLimit, which reads the queue. The list stored is the one forwarded,
  // with its stream limit as changed above, so the ACK applies what the other peer saw.
  pending.push_back(forwarded);
  UpdateDecoderLimit(direction);
  Output(other).SendSettings(forwarded);
}

// Puts into effect the settings that the peer on this side announced, in list order, so the later
// of two entries with the same id wins. Ids without a case need no action here.
void Http2Processor::ApplySettings(std::uint32_t side, const Http2SettingsList& settings) {
  for (const hp::SettingsEntry& entry : settings) {
    switch (entry.id) {
      case hp::kSettingsInitialWindowSize: stream_manager_.SetInitialWindow(side, entry.value); break;
      case hp::kSettingsMaxFrameSize:
        // The limit holds for frames built toward this side and also for those read from the other
        // side, whose peer was sent the same setting.
        sides_[side].builder->SetMaxFrameSize(entry.value);
        sides_[1 - side].parser.SetMaxFrameSize(entry.value);
        break;
      case hp::kSettingsHeaderTableSize:
        sides_[side].encoder->SetTableSizeLimit(entry.value);
        // Stored for UpdateDecoderLimit, which runs after the loop when the final value is known.
        sides_[side].table_size_grant = entry.value;
        break;
      default: break;
    }
  }
  UpdateDecoderLimit(side);
}

// Allows the largest table size that is in force or still waiting for its ACK. With 4096 in force
// and 16384 and 1024 queued the limit is 16384; it falls to 1024 when the second ACK has come.
void Http2Processor::UpdateDecoderLimit(std::uint32_t side) {
  std::uint32_t limit = sides_[side].table_size_grant;
  for (const Http2SettingsList& pending : sides_[side].pending_settings) {
    for (const hp::SettingsEntry& entry : pending) {
      if (entry.id == hp::kSettingsHeaderTableSize) limit = std::max(limit, entry.value);
    }
  }
  // The grant of one peer governs the header blocks written by the other, hence the decoder of the
  // opposite side.
  sides_[1 - side].decoder->SetTableSizeLimit(limit);
}

void Http2Processor::OnPing(std::uint32_t direction, const hp::Frame& frame) {
  const hp::PingFrame ping = hp::ParsePingFrame(frame);
  // What the server sends, ping or answer, is passed to the client unchanged.
  if (direction == 1) {
    Output(0).ForwardFrame(frame);
    return;
  }
  // With no server side the module answers for it and returns the same payload, as the protocol
  // asks.
  if (!ping.ack && no_server_side_) {
    Output(0).SendPing(true, ping.data);
    return;
  }
  // The answer to the module's own keep-alive is the module's.
  if (ping.ack && ping.data == kOwnPingPayload) return;
  Output(1).ForwardFrame(frame);
}

// Lets a response filter rewrite or drop the advertised service. The first factory in the list
// that offers IAltSvcFilter is used and the search ends there; without one the frame is forwarded
// as it came.
void Http2Processor::OnAltSvc(std::uint32_t direction, const hp::Frame& frame) {
  const hp::AltSvcFrame altsvc = hp::ParseAltSvcFrame(frame);
  uvo::ref_ptr<IAltSvcFilter> handler;
  if (services_->filters) {
    const ResponseFilterListPtr filters = services_->filters->GetResponseFilterList();
    for (const ResponseFilterInfo& info : *filters) {
      if (!info.factory) continue;
      void* found = nullptr;
      if (uvo::failed(info.factory->QueryInterface(IAltSvcFilter::iid, &found)) || found == nullptr) continue;
      // QueryInterface has already counted a reference for the caller, so it is adopted and not
      // counted again.
      handler = uvo::ref_ptr<IAltSvcFilter>::adopt(static_cast<IAltSvcFilter*>(found));
      break;
    }
  }
  ISourceOutput& out = Output(1 - direction);
  if (!handler) {
    out.ForwardFrame(frame);
    return;
  }
  const std::int32_t kind = 1;  // the host name
  const uvo::types::string_t* host = connection_->GetRemoteName(&kind);
  // An unknown host name is passed as an empty range, not as null pointers.
  const char* host_begin = host ? host->data() : "";
  const char* host_end = host ? host->data() + host->size() : host_begin;
  // A copy, since the handler may change it while the frame has to stay intact for forwarding.
  uvo::types::string_t value(reinterpret_cast<const char*>(altsvc.value.data()), altsvc.value.size());
  // False forwards the original frame, whatever was done to the copy. True with an empty value
  // drops the frame, and true with text sends that text under the same stream id and origin.
  if (!handler->ProcessAltSvc(host_begin, host_end, &value)) {
    out.ForwardFrame(frame);
    return;
  }
  if (value.empty()) return;
  out.SendAltSvc(frame.stream_id, altsvc.origin,
                 hp::Http2Bytes(reinterpret_cast<const std::uint8_t*>(value.data()), value.size()));
}

// ---- errors

uvo::result_t Http2Processor::HandleConnectionError(std::uint32_t error_code) noexcept {
  // Needs a current exception, so it is called from a catch block only. The result is the code of
  // that exception, or of a second one if writing a GOAWAY fails.
  const uvo::result_t result = uvo::trace_exception_and_get_result(GetTracer(), "HandleConnectionError");
  try {
    for (std::uint32_t side = 0; side < 2; ++side) {
      // Each side is told its own last stream id, and the same number is noted in the stream
      // manager once the frame is written.
      const std::uint32_t last = stream_manager_.LastStreamId(side);
      Output(side).SendGoAway(last, error_code);
      stream_manager_.NoteGoAway(side, last);
    }
  } catch (...) {
    return uvo::trace_exception_and_get_result(GetTracer(), "HandleConnectionError");
  }
  return result;
}

uvo::result_t Http2Processor::Fail(std::uint32_t error_code) noexcept {
  // The GOAWAY frames are written before failed_ is set; from then on Ping and the guarded calls
  // refuse to work.
  const uvo::result_t result = HandleConnectionError(error_code);
  failed_ = true;
  failed_code_ = result;
  // The GOAWAY frames go out before the host closes the connection.
  for (std::uint32_t side = 0; side < 2; ++side) {
    // Each side has its own try block, so a failed flush toward the client does not keep the
    // GOAWAY from the server.
    try {
      Output(side).Flush();
    } catch (...) {
      uvo::trace_exception_and_get_result(GetTracer(), "HandleConnectionError");
    }
  }
  return result;
}

// written_ sits between the outputs and the frame dumper and so notes which sides were written to
// since the last Clear; a side without output is not flushed.
void Http2Processor::FlushWritten() {
  for (std::uint32_t side = 0; side < 2; ++side) {
    if (written_.written(side)) Output(side).Flush();
  }
}

// Must not disturb the error handling that calls it, so its own failures are traced and dropped.
// In the calls here, returned is 1 for an error thrown in processing and 0 for a fault read from a
// peer's frame or an unknown type.
void Http2Processor::SendErrorStatistics(std::uint32_t direction, std::uint32_t stream_id, uvo::result_t code,
                                         const char* file, std::int32_t line, std::int32_t returned) noexcept {
  try {
    const StreamManager::ReportTexts texts = stream_manager_.GetReportTexts(stream_id);
    ErrorStatisticsRecord record;
    record.direction = static_cast<std::int32_t>(direction);
    record.code = static_cast<std::uint32_t>(code);
    record.source_file = file ? file : "";
    record.line = line;
    record.returned = returned;
    record.method = texts.method;
    record.referer_or_origin = texts.referer_or_origin;
    // Without a URL, as for reports on stream 0 or an unknown stream, the remote name of the
    // connection identifies the record.
    const uvo::types::string_t& name = texts.url.empty() ? RemoteNameForReport(connection_.get()) : texts.url;
    pipeline::SendErrorStatistics(services_->error_statistics.get(), name, connection_.get(), record);
  } catch (...) {
    uvo::trace_exception_and_get_result(GetTracer(), "SendErrorStatistics");
  }
}

}  // namespace traffic_processing::protocollers::http::pipeline
