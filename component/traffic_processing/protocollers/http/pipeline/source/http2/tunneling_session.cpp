/*
 * Runs the DATA of one HTTP/2 stream through an inner stream processor, as if the stream were a
 * connection of its own. The first OnData calls Start, which builds the inner connection,
 * controller and processor. Bytes then pass through ProcessData, and what it lets through goes by
 * Forward and SendData to the output for that direction. The controller is given this session,
 * whose SendData, Close and mode switches act on the same outputs and processor. Each direction
 * ends separately: peer_ended_ records the sender's END_STREAM, closed_ the one written to the
 * output.
 */
#include "component/traffic_processing/protocollers/http/pipeline/http2/tunneling_session.h"

#include <pthread.h>

#include <utility>

#include "component/traffic_processing/protocollers/http/http_parser/http2/errors.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/frame.h"
#include "component/traffic_processing/traffic_monitor/connection_controller.h"
#include "component/traffic_processing/traffic_monitor/tcp_listener_factory_wrapper.h"
#include "component/traffic_processing/traffic_monitor/tunnel_connection_info.h"
#include "component/uvo/rtl/error_handling/exception.h"

namespace traffic_processing::protocollers::http::pipeline {
namespace {

namespace hp = http_parser;
namespace tm = traffic_monitor;

constexpr const char* kFile = "component/traffic_processing/protocollers/http/pipeline/source/http2/tunneling_session";
constexpr std::int32_t kLineHeaders = 116;
constexpr std::int32_t kLineApplyInfo = 131;
constexpr std::int32_t kLineDataAfterClose = 142;
constexpr std::int32_t kLineSendAfterClose = 177;

}  // namespace

Http2SessionPtr Http2TunnelingSession::Create(uvo::ITracer* tracer, std::uint32_t stream_id,
                                              const Http2TunnelContext& context, IStreamSourceOutput& client_output,
                                              IStreamSourceOutput& server_output, uvo::types::string_t url,
                                              std::unique_ptr<IProtocolDetectInfo> info) {
  return std::make_unique<Http2TunnelingSession>(Key{}, tracer, stream_id, context, client_output, server_output,
                                                 std::move(url), std::move(info));
}

// Stores its arguments and builds nothing: the inner objects wait for Start, so a session that
// gets no data has no processor to tear down.
Http2TunnelingSession::Http2TunnelingSession(Key, uvo::ITracer* tracer, std::uint32_t stream_id,
                                             const Http2TunnelContext& context, IStreamSourceOutput& client_output,
                                             IStreamSourceOutput& server_output, uvo::types::string_t url,
                                             std::unique_ptr<IProtocolDetectInfo> info) noexcept
    : WeakTracerProvider(tracer),
      stream_id_(stream_id),
      outer_(context.connection),
      detector_factory_(context.detector_factory),
      listener_factory_(context.tcp_listener_factory),
      client_output_(client_output),
      server_output_(server_output),
      url_(std::move(url)),
      info_(std::move(info)) {}

Http2TunnelingSession::~Http2TunnelingSession() {
  if (stream_processor_) {
    // Under the connection's mutex: an inner filter's controller may call in from another
    // thread, also when the host does not hold the mutex around this.
    pthread_mutex_t* mutex = connection_->GetMutex();
    pthread_mutex_lock(mutex);
    delete stream_processor_;
    stream_processor_ = nullptr;
    pthread_mutex_unlock(mutex);
  }
  // Tested apart from the processor, because the controller exists without one if a later step of
  // Start threw. It was given a pointer to this session, so it is shut down before that pointer
  // goes stale.
  if (!controller_) return;
  uvo::ref_ptr<uvo::IShutdown> shutdown;
  if (controller_->QueryInterface(uvo::IShutdown::iid, shutdown.put_void()) == uvo::sOk && shutdown) {
    shutdown->Shutdown();
  }
}

void Http2TunnelingSession::Start() {
  uvo::trace::write(GetTracer(), uvo::kTraceInfo, "Start tunneling");
  const uvo::ref_ptr<uvo::ITracer> tracer(GetTracer());
  const uvo::types::string_t prefix = hp::FormatStreamPrefix(stream_id_);
  connection_ = tm::TunnelConnectionInfo::Create(tracer, outer_, prefix.view());
  // The web-socket record is in the tunnel's bag before its first byte is processed.
  if (info_) uvo::check_result(info_->Apply(connection_.get()), kFile, kLineApplyInfo);
  controller_ = tm::ConnectionController::Create(tracer, connection_.get(), this);
  uvo::ref_ptr<tm::ITcpListener> listener;
  if (listener_factory_)
    listener = tm::TcpListenerFactoryWrapper::CreateListener(listener_factory_.get(), connection_.get());
  // Assigned last, since OnData takes a non-null stream_processor_ to mean that setup is done.
  // Without a listener factory the processor gets a null listener.
  stream_processor_ = new tm::StreamProcessor(GetTracer(), connection_.get(), controller_.get(),
                                              detector_factory_.get(), listener.get(), nullptr);
}

// Once the stream is a tunnel it carries DATA, so a further header block, trailers included, is a
// stream error whatever its direction or content.
void Http2TunnelingSession::OnHeaders(std::uint32_t, std::shared_ptr<hp::hpack::IHeader>, bool) {
  throw StreamError(kFile, kLineHeaders, stream_id_, hp::kProtocolError);
}

// If the inner side closed a direction, the sender's empty END_STREAM still passes once, while a
// single data byte gives PROTOCOL_ERROR. After the sender's END_STREAM even an empty call gives
// STREAM_CLOSED.
void Http2TunnelingSession::OnData(std::uint32_t direction, const std::uint8_t* begin, const std::uint8_t* end,
                                   bool end_stream) {
  if (!stream_processor_) Start();
  // A direction the inner processing closed still takes the sender's own END_STREAM.
  if (closed_[direction] && (peer_ended_[direction] || begin != end)) {
    // After the sender's END_STREAM the stream is half-closed (remote): RFC 9113 section 5.1.
    throw StreamError(kFile, kLineDataAfterClose, stream_id_,
                      peer_ended_[direction] ? hp::kStreamClosed : hp::kProtocolError);
  }
  if (begin != end) Forward(direction, stream_processor_->ProcessData(direction, begin, end));
  if (!end_stream) return;
  peer_ended_[direction] = 1;
  stream_processor_->EndOfData(direction);
  // Close comes last: SendData throws on a closed direction, so bytes released during EndOfData
  // would otherwise be refused.
  Close(direction);
}

void Http2TunnelingSession::Forward(std::uint32_t direction, const tm::StreamProcessor::PassThrough& bytes) {
  if (!bytes.empty()) SendData(direction, bytes.begin, bytes.end);
}

void Http2TunnelingSession::SendData(std::uint32_t direction, const std::uint8_t* begin, const std::uint8_t* end) {
  // An empty range returns before the closed test, so it does not throw even on a closed
  // direction.
  if (begin == end) return;
  if (closed_[direction]) throw StreamError(kFile, kLineSendAfterClose, stream_id_, hp::kProtocolError);
  Output(direction).WriteData(begin, end, false);
}

// The sender's end and the inner side can both ask for this; the flag lets END_STREAM out just
// once per direction.
void Http2TunnelingSession::Close(std::uint32_t direction) {
  if (closed_[direction]) return;
  closed_[direction] = 1;
  // An empty END_STREAM goes whatever the windows (RFC 9113 section 6.9.1).
  Output(direction).WriteData(nullptr, nullptr, true);
}

void Http2TunnelingSession::SwitchToDetect(const std::uint8_t* begin0, const std::uint8_t* end0,
                                           const std::uint8_t* begin1, const std::uint8_t* end1) {
  uvo::trace::write(GetTracer(), uvo::kTraceInfo, "Switch to DETECT mode");
  // The mode changes first, so the handed-back bytes below are already processed in the new mode.
  stream_processor_->SwitchToDetect();
  // Bytes the processor handed back: the listener saw them when they came.
  if (begin0 != end0) Forward(0, stream_processor_->ProcessPendingData(0, begin0, end0));
  if (begin1 != end1) Forward(1, stream_processor_->ProcessPendingData(1, begin1, end1));
}

// Takes no handed-back bytes, unlike SwitchToDetect. Both switches use stream_processor_ directly,
// so Start must have run before either is called.
void Http2TunnelingSession::SwitchToRetranslate() {
  uvo::trace::write(GetTracer(), uvo::kTraceInfo, "Switch to RETRANSLATE mode");
  stream_processor_->SwitchToRetranslate();
}

}  // namespace traffic_processing::protocollers::http::pipeline
