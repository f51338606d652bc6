/*
 * Sends one direction of an HTTP/2 stream and holds back what cannot go yet. The output starts
 * undispatched, opens with its first head or a push promise, and closes when END_STREAM or a reset
 * ends it. Blocked items leave in the order head, data, trailers: TrySendPending releases them
 * once a held head may go, and ApplyWindowDelta retries them on an open stream. Queued bytes are
 * also counted on the shared connection, so every change of the queue's size needs its matching
 * AddQueued or RemoveQueued.
 */
#include "component/traffic_processing/protocollers/http/pipeline/http2/stream_source_output.h"

#include <algorithm>

#include "component/traffic_processing/protocollers/http/http_parser/http2/errors.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/frame.h"

namespace traffic_processing::protocollers::http::pipeline {
namespace {

namespace hp = http_parser;

constexpr const char* kFile =
    "component/traffic_processing/protocollers/http/pipeline/source/http2/stream_source_output";
constexpr std::int32_t kLineWindowOverflow = 187;
constexpr std::int32_t kLineSettingsWindowOverflow = 189;

}  // namespace

void DataQueue::Append(const std::uint8_t* begin, const std::uint8_t* end) {
  // Dead bytes are reclaimed only when the queue grows, and only once they outnumber the
  // live ones: each live byte then moves at most once for every byte sent before it.
  if (head_ > size()) {
    // With 100 bytes stored and head_ at 60, 40 are live, so the 60 are removed; at 50 and 50
    // nothing moves yet.
    buffer_.Consume(head_);
    head_ = 0;
  }
  buffer_.Append(begin, end);
}

void DataQueue::Drop(std::size_t n) noexcept {
  head_ += n;
  // n must not exceed the live size: head_ would pass the end of the buffer and this equality test
  // would miss it.
  if (head_ == buffer_.size()) Clear();
}

void DataQueue::Clear() noexcept {
  helpers::Buffer().swap(buffer_);
  head_ = 0;
}

std::unique_ptr<StreamSourceOutput> StreamSourceOutput::Create(uvo::ITracer* tracer, std::uint32_t stream_id,
                                                               std::uint32_t side, IStreamDispatcher& dispatcher,
                                                               ISourceOutput& connection,
                                                               std::uint32_t initial_window) {
  return std::make_unique<StreamSourceOutput>(Key{}, tracer, stream_id, side, dispatcher, connection, initial_window);
}

// Stream 1 toward the server starts unknown to its peer, while stream 1 toward the client and
// stream 2 toward the server start known, because that peer opened or promised them. Reset depends
// on this before any head has gone.
StreamSourceOutput::StreamSourceOutput(Key, uvo::ITracer* tracer, std::uint32_t stream_id, std::uint32_t side,
                                       IStreamDispatcher& dispatcher, ISourceOutput& connection,
                                       std::uint32_t initial_window) noexcept
    : TracerProvider(tracer),
      stream_id_(stream_id),
      toward_client_(side == 0),
      // Client streams have odd ids, promised streams even ones.
      peer_knows_stream_(toward_client_ == hp::IsClientStreamId(stream_id)),
      dispatcher_(dispatcher),
      connection_(connection),
      window_(initial_window) {}

StreamSourceOutput::~StreamSourceOutput() { connection_.RemoveQueued(queue_.size()); }

// Returns true if the block went out now and false if it is held. An open stream with nothing
// waiting has nothing the block could overtake.
bool StreamSourceOutput::SendHeaders(Http2HeaderBlock header, bool end_stream) {
  if (state_ == kOpen && !pending_headers_ && !pending_trailers_ && queue_.empty()) {
    state_ = end_stream ? kClosed : kOpen;
    connection_.SendHeaders(stream_id_, priority_, header, end_stream);
    return true;
  }
  // Only the first head can open the stream; a later block ends it as trailers, even when the
  // head it follows is still held.
  if (state_ == kNotDispatched && !pending_headers_ && queue_.empty()) {
    if (dispatcher_.CanDispatch(stream_id_, toward_client_)) {
      SendOpening(std::move(header), end_stream);
      return true;
    }
    pending_headers_ = std::move(header);
    end_requested_ = end_stream;
    return false;
  }
  // Header blocks use no window, but this one must still wait behind the held head or the queued
  // data.
  pending_trailers_ = std::move(header);
  end_requested_ = true;
  return false;
}

void StreamSourceOutput::SendOpening(Http2HeaderBlock header, bool end_stream) {
  state_ = end_stream ? kClosed : kOpen;
  peer_knows_stream_ = true;
  opening_sent_ = true;
  connection_.SendHeaders(stream_id_, priority_, header, end_stream);
  // The priority travelled with this head, so a later block must not repeat it.
  priority_.has_priority = false;
}

void StreamSourceOutput::SendPushPromise(std::uint32_t associated_stream_id, Http2HeaderBlock header) {
  connection_.SendPushPromise(associated_stream_id, stream_id_, header);
  state_ = kOpen;
  peer_knows_stream_ = true;
  opening_sent_ = true;
}

bool StreamSourceOutput::TrySendPending() {
  if (state_ != kNotDispatched || !pending_headers_) return state_ != kNotDispatched;
  // END_STREAM may ride on the head only if nothing follows it. With 10 bytes queued the head goes
  // without it, and SendQueued attaches it to the data.
  const bool end = end_requested_ && queue_.empty() && !pending_trailers_;
  SendOpening(std::move(pending_headers_), end);
  pending_headers_.reset();
  SendHeld();
  return true;
}

void StreamSourceOutput::WriteData(const std::uint8_t* begin, const std::uint8_t* end, bool end_stream) {
  // Nothing written after the end or a reset would ever be sent; keeping it would only hold
  // connection window (queued bytes count as sent).
  if (state_ == kClosed) return;
  const std::size_t size = static_cast<std::size_t>(end - begin);
  if (end_stream && size == 0) {
    if (!queue_.empty()) {
      end_requested_ = true;
      if (state_ == kOpen && window_ > 0) TraceQueue();
    } else if (state_ == kOpen) {
      // An empty END_STREAM uses no window (RFC 9113 section 6.9.1): it goes now, whatever
      // the windows, else a stream whose last byte used them up would never end.
      SendWithinWindow(begin, begin, true);
      state_ = kClosed;
    } else {
      end_requested_ = true;
    }
    return;
  }
  if (state_ == kOpen && window_ > 0) {
    if (!queue_.empty()) {
      // A queue can remain while the stream window is above 0, because the connection may take
      // less than it was offered. New bytes join behind it to keep their order.
      Enqueue(begin, end);
      end_requested_ = end_stream;
      TraceQueue();
      return;
    }
    const std::size_t sent = SendWithinWindow(begin, end, end_stream);
    if (sent == size) {
      if (end_stream) state_ = kClosed;
      return;
    }
    end_requested_ = end_stream;
    // For 100 bytes against a window of 60, at most 60 go, without END_STREAM; the other 40 or
    // more are queued and the end is remembered.
    Enqueue(begin + sent, end);
    TraceQueue();
    return;
  }
  Enqueue(begin, end);
  end_requested_ = end_stream;
}

// Offers at most window_ bytes and returns how many the connection took, measured by how far
// SendData moved range.begin. The caller must keep the rest.
std::size_t StreamSourceOutput::SendWithinWindow(const std::uint8_t* begin, const std::uint8_t* end, bool end_flag) {
  const std::size_t size = static_cast<std::size_t>(end - begin);
  // The sign test matters: a negative window cast to unsigned would look huge and let all the
  // bytes through.
  const std::size_t n =
      window_ > 0 ? static_cast<std::size_t>(std::min<std::uint64_t>(size, static_cast<std::uint64_t>(window_))) : 0;
  traffic_monitor::DataRange range{begin, begin + n};
  connection_.SendData(stream_id_, range, end_flag && n == size);
  const std::size_t sent = static_cast<std::size_t>(range.begin - begin);
  window_ -= static_cast<std::int64_t>(sent);
  if (sent > 0) TraceWindow();
  return sent;
}

void StreamSourceOutput::SendQueued() {
  // With trailers held, END_STREAM belongs to them, so the last DATA goes without it.
  const bool flag = end_requested_ && !pending_trailers_;
  const std::size_t sent = SendWithinWindow(queue_.begin(), queue_.end(), flag);
  // The bytes are dropped only after the send, since the range points into the queue's own
  // storage.
  Dequeue(sent);
  if (!queue_.empty()) TraceQueue();
  if (flag && queue_.empty()) state_ = kClosed;
}

void StreamSourceOutput::SendTrailers() {
  Http2HeaderBlock trailers = std::move(pending_trailers_);
  pending_trailers_.reset();
  state_ = kClosed;
  connection_.SendHeaders(stream_id_, hp::HeadersPriority{}, trailers, true);
}

void StreamSourceOutput::SendHeld() {
  if (!queue_.empty()) {
    if (window_ > 0) SendQueued();
    if (!queue_.empty()) return;
  }
  // Trailers need no window: once the queue is empty they go even if window_ is 0 or below.
  if (pending_trailers_) SendTrailers();
}

void StreamSourceOutput::ApplyWindowDelta(std::int32_t delta, bool from_settings) {
  // Tested before window_ changes: if it is 10 below the maximum, a delta of 10 passes and 11
  // throws. An overflow caused by SETTINGS is an error of the whole connection, one caused by a
  // stream's own update an error of that stream.
  if (delta > 0 && delta > static_cast<std::int64_t>(hp::kMaxWindowSize) - window_) {
    if (from_settings) throw ConnectionError(kFile, kLineSettingsWindowOverflow, hp::kFlowControlError);
    throw StreamError(kFile, kLineWindowOverflow, stream_id_, hp::kFlowControlError);
  }
  // A decrease below 0 is tracked: nothing goes out until WINDOW_UPDATEs bring the window
  // above 0 again (RFC 9113 section 6.9.2).
  window_ += delta;
  if (delta != 0) TraceWindow();
  if (state_ == kOpen && !queue_.empty()) SendHeld();
}

void StreamSourceOutput::SetPriority(const hp::StreamPriority& priority) {
  if (state_ != kNotDispatched) {
    connection_.SendPriority(stream_id_, priority);
    return;
  }
  priority_.priority = priority;
  priority_.has_priority = true;
}

void StreamSourceOutput::Reset(std::uint32_t error_code) {
  // RST_STREAM goes at most once, never in answer to itself, and never toward a peer that has
  // not seen the stream open.
  DropHeld();
  const bool send = !reset_sent_ && peer_knows_stream_;
  state_ = kClosed;
  if (!send) return;
  reset_sent_ = true;
  connection_.SendRstStream(stream_id_, error_code);
}

void StreamSourceOutput::MarkClosed() {
  DropHeld();
  state_ = kClosed;
}

// Drops what is held but leaves the stream undispatched, so another head can still open it.
// Clearing end_requested_ keeps the withdrawn end from applying to what is written next.
bool StreamSourceOutput::WithdrawHead() {
  if (state_ != kNotDispatched) return false;
  DropHeld();
  end_requested_ = false;
  return true;
}

void StreamSourceOutput::Enqueue(const std::uint8_t* begin, const std::uint8_t* end) {
  queue_.Append(begin, end);
  connection_.AddQueued(static_cast<std::size_t>(end - begin));
}

void StreamSourceOutput::Dequeue(std::size_t n) noexcept {
  queue_.Drop(n);
  connection_.RemoveQueued(n);
}

void StreamSourceOutput::DropHeld() noexcept {
  // The size is read before Clear sets it to 0; otherwise the connection would go on counting the
  // dropped bytes.
  connection_.RemoveQueued(queue_.size());
  queue_.Clear();
  pending_headers_.reset();
  pending_trailers_.reset();
}

void StreamSourceOutput::TraceWindow() const noexcept {
  uvo::trace::write(GetTracer(), uvo::kTraceInfo, toward_client_ ? "[C<=P]" : "[P=>S]", " window size is ", window_);
}

void StreamSourceOutput::TraceQueue() const noexcept {
  uvo::trace::write(GetTracer(), uvo::kTraceInfo, toward_client_ ? "[C<=P]" : "[P=>S]", " remaining data size is ",
                    queue_.size());
}

}  // namespace traffic_processing::protocollers::http::pipeline
