/*
 * Writes HTTP/2 frames toward one peer of a proxied connection. The builder fills the frame
 * buffer, SendBuilt takes the result, and Send dumps the bytes and hands them to the connection
 * controller; ForwardFrame and unchanged DATA skip the building and send bytes that are already
 * framed. The object also keeps the connection's send window: SendData spends it, IncreaseWindow
 * refills it, and GetWindow reports what is left beside the bytes queued in the streams.
 */
#include "component/traffic_processing/protocollers/http/pipeline/http2/source_output.h"

#include <algorithm>
#include <cstring>

#include "component/traffic_processing/helpers/tracer_with_prefix.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/errors.h"
#include "component/traffic_processing/traffic_monitor/connection_controller_wrapper.h"

namespace traffic_processing::protocollers::http::pipeline {
namespace {

namespace hp = http_parser;
using traffic_monitor::ConnectionControllerWrapper;

constexpr const char* kFile = "component/traffic_processing/protocollers/http/pipeline/source/http2/source_output";
constexpr std::int32_t kLineWindowOverflow = 120;
constexpr std::int32_t kLineNoServer = 184;

const char* SideTag(std::uint32_t side) noexcept { return side == 0 ? "[C<=P]" : "[P=>S]"; }

}  // namespace

std::unique_ptr<SourceOutput> SourceOutput::Create(uvo::ITracer* tracer, std::uint32_t side,
                                                   hp::IFrameBuilder& builder, IOutFrameDumper& dumper,
                                                   helpers::Buffer& frame_buffer,
                                                   traffic_monitor::IConnectionController* controller) {
  uvo::ref_ptr<uvo::ITracer> prefixed =
      TracerWithPrefix::Create(uvo::ref_ptr<uvo::ITracer>(tracer), uvo::types::string_t(SideTag(side)));
  return std::make_unique<SourceOutput>(Key{}, prefixed.get(), side, builder, dumper, frame_buffer, controller);
}

// Side 0 sends toward the client, any other value toward the server. Tracing the window here gives
// the log a starting value.
SourceOutput::SourceOutput(Key, uvo::ITracer* prefixed_tracer, std::uint32_t side, hp::IFrameBuilder& builder,
                           IOutFrameDumper& dumper, helpers::Buffer& frame_buffer,
                           traffic_monitor::IConnectionController* controller) noexcept
    : TracerProvider(prefixed_tracer),
      direction_(side == 0 ? traffic_monitor::kToClient : traffic_monitor::kToServer),
      builder_(builder),
      dumper_(dumper),
      frame_buffer_(frame_buffer),
      controller_(controller) {
  TraceWindow();
}

// The signed 64-bit difference matters: with window_ 1000 and queued_ 1500 it is -500 and becomes
// 0, while unsigned arithmetic would wrap to a huge grant.
std::int64_t SourceOutput::GetWindow() const {
  // Bytes queued in the streams may exceed the window; nothing more is granted then.
  return std::max<std::int64_t>(0, static_cast<std::int64_t>(window_) - static_cast<std::int64_t>(queued_));
}

uvo::result_t SourceOutput::SendHeaders(std::uint32_t stream_id, const hp::HeadersPriority& priority,
                                        const Http2HeaderBlock& header, bool end_stream) {
  builder_.WriteHeaders(stream_id, priority, header.coder(), end_stream ? hp::kFlagEndStream : 0, frame_buffer_);
  return SendBuilt();
}

uvo::result_t SourceOutput::SendPushPromise(std::uint32_t stream_id, std::uint32_t promised_stream_id,
                                            const Http2HeaderBlock& header) {
  builder_.WritePushPromise(stream_id, promised_stream_id, header.coder(), frame_buffer_);
  return SendBuilt();
}

// Sends what the window allows and moves data.begin past it, so the caller keeps the rest. With 10
// bytes and a window of 4, one call sends 4 and leaves 6; the next returns 0 and sends nothing
// until IncreaseWindow. That 0 is no sign of progress: only data.begin tells.
uvo::result_t SourceOutput::SendData(std::uint32_t stream_id, traffic_monitor::DataRange& data, bool end_stream) {
  const std::size_t size = static_cast<std::size_t>(data.end - data.begin);
  // An empty frame that only ends the stream uses no window (RFC 9113 section 6.9.1); held
  // back, a stream whose last byte used up the window would never end.
  if (window_ == 0 && !(size == 0 && end_stream)) return 0;
  const std::size_t n = std::min<std::size_t>(size, window_);
  // END_STREAM goes out only with the last byte; a shortened frame must leave the stream open for
  // the rest.
  const bool end = end_stream && n == size;
  const std::uint8_t* in_place = FindBuiltData(stream_id, data.begin, n, end);
  if (!in_place) builder_.WriteData(stream_id, data.begin, data.begin + n, end, frame_buffer_);
  const std::uint8_t* payload_end = data.begin + n;
  // The range and the window are updated before the send, so bytes count as used even when the
  // send returns an error.
  data.begin = payload_end;
  window_ -= static_cast<std::uint32_t>(n);
  const uvo::result_t r = in_place ? Send(in_place, payload_end) : SendBuilt();
  if (n > 0) TraceWindow();
  return r;
}

// Looks for the payload inside the received bytes with a fitting frame header right before it, so
// that SendData can send both without a copy. Returns the header's address, or null when the frame
// must be built.
const std::uint8_t* SourceOutput::FindBuiltData(std::uint32_t stream_id, const std::uint8_t* begin, std::size_t size,
                                                bool end_stream) const noexcept {
  // Compared as addresses: `begin` may belong to any other buffer.
  const auto frame = reinterpret_cast<std::uintptr_t>(received_.data());
  const auto at = reinterpret_cast<std::uintptr_t>(begin);
  // The size test comes first so that the later subtraction cannot wrap. With 109 bytes received,
  // a 9-byte header and a payload of 100, only offset 9 passes: 8 leaves no room for the header,
  // and 10 runs past the end.
  if (received_.size() < hp::kFrameHeaderSize + size || at < frame + hp::kFrameHeaderSize ||
      at - frame > received_.size() - size) {
    return nullptr;
  }
  const std::uint8_t* in_place = begin - hp::kFrameHeaderSize;
  // The header must match what is sent now: a payload cut by the window, or a changed end flag,
  // needs a new one.
  return builder_.IsDataHeader(in_place, stream_id, size, end_stream) ? in_place : nullptr;
}

uvo::result_t SourceOutput::SendPriority(std::uint32_t stream_id, const hp::StreamPriority& priority) {
  std::uint8_t block[hp::kPriorityBlockSize];
  // The dependency word is kept in wire order.
  std::memcpy(block, &priority.dependency, 4);
  block[4] = priority.weight;
  builder_.WritePriority(stream_id, block, frame_buffer_);
  return SendBuilt();
}

uvo::result_t SourceOutput::SendRstStream(std::uint32_t stream_id, std::uint32_t error_code) {
  builder_.WriteRstStream(stream_id, error_code, frame_buffer_);
  return SendBuilt();
}

uvo::result_t SourceOutput::SendWindowUpdate(std::uint32_t stream_id, std::uint32_t increment) {
  builder_.WriteWindowUpdate(stream_id, increment, frame_buffer_);
  return SendBuilt();
}

uvo::result_t SourceOutput::SendGoAway(std::uint32_t last_stream_id, std::uint32_t error_code) {
  builder_.WriteGoAway(last_stream_id, error_code, frame_buffer_);
  return SendBuilt();
}

void SourceOutput::Flush() { ConnectionControllerWrapper::Flush(controller_, direction_); }

uvo::result_t SourceOutput::SendSettings(const uvo::types::vector_t<hp::SettingsEntry>& entries) {
  builder_.WriteSettings(entries, frame_buffer_);
  return SendBuilt();
}

uvo::result_t SourceOutput::SendSettingsAck() {
  builder_.WriteSettingsAck(frame_buffer_);
  return SendBuilt();
}

uvo::result_t SourceOutput::SendPing(bool ack, std::uint64_t payload) {
  builder_.WritePing(ack, payload, frame_buffer_);
  return SendBuilt();
}

uvo::result_t SourceOutput::SendAltSvc(std::uint32_t stream_id, hp::Http2Bytes origin, hp::Http2Bytes value) {
  builder_.WriteAltSvc(stream_id, origin, value, frame_buffer_);
  return SendBuilt();
}

// Sends the frame's own bytes without the builder or frame_buffer_. window_ is not charged here,
// unlike in SendData.
uvo::result_t SourceOutput::ForwardFrame(const hp::Frame& frame) {
  const hp::Http2Bytes bytes = hp::FrameBytes(frame);
  return Send(bytes.data(), bytes.data() + bytes.size());
}

void SourceOutput::IncreaseWindow(std::uint32_t increment) {
  // Comparing with the remaining room avoids overflow in the sum. At window_ 2147483000 and a
  // maximum of 2147483647, an increment of 647 passes and 648 throws, with the window unchanged.
  if (increment > hp::kMaxWindowSize - window_) {
    throw ConnectionError(kFile, kLineWindowOverflow, hp::kFlowControlError);
  }
  // This sends nothing by itself; StreamManager::OnConnectionWindow gives the streams their chance
  // to move waiting DATA.
  window_ += increment;
  TraceWindow();
}

// Sends the whole buffer as it stands, so call it right after the builder has written the frame.
uvo::result_t SourceOutput::SendBuilt() { return Send(frame_buffer_.begin(), frame_buffer_.end()); }

uvo::result_t SourceOutput::Send(const std::uint8_t* begin, const std::uint8_t* end) {
  // The dumper takes the opposite direction value from the controller, which relies on the two
  // constants being 0 and 1. Dumping comes first, so bytes are recorded even if sending them
  // fails.
  dumper_.DumpOutData(1 - direction_, begin, end);
  return ConnectionControllerWrapper::SendData(controller_, direction_, begin, end);
}

void SourceOutput::TraceWindow() const noexcept {
  uvo::trace::write(GetTracer(), uvo::kTraceInfo, " window size is ", window_);
}

// Fails by exception, not by a result code: headers sent to this output raise a connection error.
uvo::result_t NullSourceOutput::SendHeaders(std::uint32_t, const hp::HeadersPriority&, const Http2HeaderBlock&, bool) {
  throw ConnectionError(kFile, kLineNoServer, hp::kInternalError);
}

}  // namespace traffic_processing::protocollers::http::pipeline
