#pragma once
// One stream toward one peer as the module sends it: the stream's first HEADERS held until
// the stream manager lets them go (stream ids reach each peer in increasing order), the
// stream send window toward that peer, DATA that the stream or connection window does not
// admit yet, and trailers that wait for the last queued byte.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "component/traffic_processing/helpers/buffer.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/frame_builder.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/header_block.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/source_output.h"
#include "component/uvo/trace/tracer.h"

namespace traffic_processing::protocollers::http::pipeline {

class IStreamDispatcher {
 public:
  // May this stream's first HEADERS go out toward that peer now?
  virtual bool CanDispatch(std::uint32_t stream_id, bool toward_client) = 0;
  virtual ~IStreamDispatcher() = default;
};

// GetWindow (the mirrored room) is the stream send window less the queued bytes.
class IStreamSourceOutput : public IStreamSourceWindowManager {
 public:
  // The stream send window itself; below 0 after a SETTINGS decrease.
  virtual std::int64_t GetSendWindow() const = 0;
  // A head, or trailers when a head went out or waits, or DATA is queued. True when the
  // HEADERS frame went out now.
  virtual bool SendHeaders(Http2HeaderBlock header, bool end_stream) = 0;
  // Opens a promised stream toward the client, on the associated client stream.
  virtual void SendPushPromise(std::uint32_t associated_stream_id, Http2HeaderBlock header) = 0;
  virtual void WriteData(const std::uint8_t* begin, const std::uint8_t* end, bool end_stream) = 0;
  // Carried by the opening HEADERS while they wait, else sent as PRIORITY.
  virtual void SetPriority(const http_parser::StreamPriority& priority) = 0;
  // RST_STREAM, once, and only toward a peer that knows the stream; what is held is dropped.
  virtual void Reset(std::uint32_t error_code) = 0;
  virtual void Flush() = 0;
  // A WINDOW_UPDATE for the stream (or 0 after a connection-level one), or a changed
  // SETTINGS_INITIAL_WINDOW_SIZE (`from_settings`); then what is queued goes out as far as the
  // windows allow. Above 2^31-1 is FLOW_CONTROL_ERROR: a stream error for a WINDOW_UPDATE, a
  // connection error for SETTINGS (RFC 9113 sections 6.9.1, 6.9.2).
  virtual void ApplyWindowDelta(std::int32_t delta, bool from_settings) = 0;
  // The opening frame went out, or the output was closed before it could.
  virtual bool IsDispatched() const = 0;
  virtual bool IsClosed() const = 0;
  virtual bool IsOpen() const = 0;
  // Sends the held HEADERS, then the queued DATA and trailers; whether the output is
  // dispatched now.
  virtual bool TrySendPending() = 0;
  // Closed without a frame; what is held is dropped.
  virtual void MarkClosed() = 0;
  // The opening HEADERS or PUSH_PROMISE went out (not merely waits, nor was dropped).
  virtual bool IsOpeningSent() const = 0;
  // While nothing went out yet: drops the held HEADERS, DATA and trailers, so that another
  // head can open the stream. False, with nothing dropped, once the opening frame went out.
  virtual bool WithdrawHead() = 0;
};

// DATA payload waiting for window. Sent bytes leave the front by moving an offset, so that
// draining a queue costs time linear in its size whatever the pieces; an emptied queue frees
// its storage.
class DataQueue {
 public:
  std::size_t size() const noexcept { return buffer_.size() - head_; }
  bool empty() const noexcept { return size() == 0; }
  const std::uint8_t* begin() const noexcept { return buffer_.begin() + head_; }
  const std::uint8_t* end() const noexcept { return buffer_.end(); }
  void Append(const std::uint8_t* begin, const std::uint8_t* end);
  void Drop(std::size_t n) noexcept;
  // Frees the storage.
  void Clear() noexcept;

 private:
  helpers::Buffer buffer_;
  std::size_t head_ = 0;
};

class StreamSourceOutput final : public IStreamSourceOutput, private uvo::TracerProvider {
  struct Key {};
  friend class Stream;  // keeps its two outputs in its own block

 public:
  enum State : std::uint8_t {
    kNotDispatched = 0,  // no opening frame sent
    kOpen = 1,           // HEADERS or PUSH_PROMISE sent, end not sent
    kClosed = 2,         // END_STREAM or RST_STREAM sent, or marked closed
  };

  // `tracer` is the stream's ("Stream(<id>): "); side 0 is the output toward the client.
  // The dispatcher and the connection output outlive the stream output.
  static std::unique_ptr<StreamSourceOutput> Create(uvo::ITracer* tracer, std::uint32_t stream_id,
                                                    std::uint32_t side, IStreamDispatcher& dispatcher,
                                                    ISourceOutput& connection, std::uint32_t initial_window);

  StreamSourceOutput(Key, uvo::ITracer* tracer, std::uint32_t stream_id, std::uint32_t side,
                     IStreamDispatcher& dispatcher, ISourceOutput& connection, std::uint32_t initial_window) noexcept;
  StreamSourceOutput(const StreamSourceOutput&) = delete;
  StreamSourceOutput& operator=(const StreamSourceOutput&) = delete;
  ~StreamSourceOutput() override;

  std::int64_t GetWindow() const override { return window_ - static_cast<std::int64_t>(queue_.size()); }
  std::int64_t GetSendWindow() const override { return window_; }
  bool SendHeaders(Http2HeaderBlock header, bool end_stream) override;
  void SendPushPromise(std::uint32_t associated_stream_id, Http2HeaderBlock header) override;
  void WriteData(const std::uint8_t* begin, const std::uint8_t* end, bool end_stream) override;
  void SetPriority(const http_parser::StreamPriority& priority) override;
  void Reset(std::uint32_t error_code) override;
  void Flush() override { connection_.Flush(); }
  void ApplyWindowDelta(std::int32_t delta, bool from_settings) override;
  bool IsDispatched() const override { return state_ != kNotDispatched; }
  bool IsClosed() const override { return state_ == kClosed; }
  bool IsOpen() const override { return state_ == kOpen; }
  bool TrySendPending() override;
  void MarkClosed() override;
  bool IsOpeningSent() const override { return opening_sent_; }
  bool WithdrawHead() override;

  State state() const noexcept { return state_; }
  std::size_t queued() const noexcept { return queue_.size(); }
  bool end_requested() const noexcept { return end_requested_; }
  bool headers_pending() const noexcept { return static_cast<bool>(pending_headers_); }
  bool trailers_pending() const noexcept { return static_cast<bool>(pending_trailers_); }

 private:
  void SendOpening(Http2HeaderBlock header, bool end_stream);
  // Sends within the stream window (the connection output may take less); the bytes sent.
  std::size_t SendWithinWindow(const std::uint8_t* begin, const std::uint8_t* end, bool end_flag);
  void SendQueued();
  void SendTrailers();
  // Queued DATA, then trailers, as far as the windows allow.
  void SendHeld();
  void Enqueue(const std::uint8_t* begin, const std::uint8_t* end);
  void Dequeue(std::size_t n) noexcept;
  // Closes without sending: queue, held HEADERS and trailers are dropped.
  void DropHeld() noexcept;
  void TraceWindow() const noexcept;
  void TraceQueue() const noexcept;

  std::uint32_t stream_id_;
  bool toward_client_;
  // The peer opened the stream (a client stream toward the client, a promised one toward the
  // server), or the opening frame went out: RST_STREAM on an idle stream is a connection
  // error at the peer (RFC 9113 section 5.1).
  bool peer_knows_stream_;
  bool reset_sent_ = false;
  bool opening_sent_ = false;
  State state_ = kNotDispatched;
  bool end_requested_ = false;
  IStreamDispatcher& dispatcher_;
  ISourceOutput& connection_;
  std::int64_t window_;
  http_parser::HeadersPriority priority_;
  Http2HeaderBlock pending_headers_;
  DataQueue queue_;
  Http2HeaderBlock pending_trailers_;
};

}  // namespace traffic_processing::protocollers::http::pipeline
