#pragma once
// The one path by which frames go to one peer of an HTTP/2 connection: each frame is built
// into the connection's shared frame buffer, shown to the out-dumper and handed to the host's
// connection controller. The output also keeps the connection-level send window toward that
// peer (RFC 9113 section 6.9.1). Side 0 is the client, side 1 the server.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "component/traffic_processing/helpers/buffer.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/frame.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/frame_builder.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/frame_dumper.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/header_block.h"
#include "component/traffic_processing/traffic_monitor/connection_controller_interface.h"
#include "component/traffic_processing/traffic_monitor/data_range.h"
#include "component/uvo/rtl/result.h"
#include "component/uvo/trace/tracer.h"
#include "component/uvo/types/vector.h"

namespace traffic_processing::protocollers::http::pipeline {

// The window that a receive flow control mirrors: what may still move on toward this peer.
class IStreamSourceWindowManager {
 public:
  // The send window less the DATA bytes already queued behind it: bytes held in an output
  // count as sent, so that a sender is never granted room that only fills a queue. Signed: a
  // SETTINGS change can take a stream window below 0 (RFC 9113 section 6.9.2).
  virtual std::int64_t GetWindow() const = 0;
  virtual ~IStreamSourceWindowManager() = default;
};

class IStreamManagerSourceOutput : public IStreamSourceWindowManager {};

// The frame operations return the connection controller's result (0 or positive); a failing
// controller raises traffic_monitor::ConnectionControllerException.
class ISourceOutput : public IStreamManagerSourceOutput {
 public:
  // The connection send window itself.
  virtual std::uint32_t GetSendWindow() const = 0;
  // HEADERS, with CONTINUATION frames as the maximum frame size needs.
  virtual uvo::result_t SendHeaders(std::uint32_t stream_id, const http_parser::HeadersPriority& priority,
                                    const Http2HeaderBlock& header, bool end_stream) = 0;
  virtual uvo::result_t SendPushPromise(std::uint32_t stream_id, std::uint32_t promised_stream_id,
                                        const Http2HeaderBlock& header) = 0;
  // Sends what the connection window admits and moves data.begin past it. END_STREAM goes
  // with the last byte only; an empty range with end_stream is one empty DATA frame with
  // END_STREAM, which flow control never holds back (RFC 9113 section 6.9.1).
  virtual uvo::result_t SendData(std::uint32_t stream_id, traffic_monitor::DataRange& data, bool end_stream) = 0;
  virtual uvo::result_t SendPriority(std::uint32_t stream_id, const http_parser::StreamPriority& priority) = 0;
  virtual uvo::result_t SendRstStream(std::uint32_t stream_id, std::uint32_t error_code) = 0;
  virtual uvo::result_t SendWindowUpdate(std::uint32_t stream_id, std::uint32_t increment) = 0;
  virtual uvo::result_t SendGoAway(std::uint32_t last_stream_id, std::uint32_t error_code) = 0;
  virtual void Flush() = 0;
  virtual uvo::result_t SendSettings(const uvo::types::vector_t<http_parser::SettingsEntry>& entries) = 0;
  virtual uvo::result_t SendSettingsAck() = 0;
  virtual uvo::result_t SendPing(bool ack, std::uint64_t payload) = 0;
  virtual uvo::result_t SendAltSvc(std::uint32_t stream_id, http_parser::Http2Bytes origin,
                                   http_parser::Http2Bytes value) = 0;
  // A received frame, header and payload, unchanged.
  virtual uvo::result_t ForwardFrame(const http_parser::Frame& frame) = 0;
  // A WINDOW_UPDATE on stream 0 from this peer. Above 2^31-1 is a connection error
  // FLOW_CONTROL_ERROR (RFC 9113 section 6.9.1).
  virtual void IncreaseWindow(std::uint32_t increment) = 0;
  // The stream outputs toward this peer report the DATA bytes they queue and those that
  // leave their queues (sent or dropped), so that GetWindow counts them.
  virtual void AddQueued(std::size_t bytes) noexcept = 0;
  virtual void RemoveQueued(std::size_t bytes) noexcept = 0;
  // The whole received frame (header included) that is being handled, empty when none: DATA
  // that lies in it right behind a header equal to the one to be written goes out from there.
  virtual void SetReceivedFrame(http_parser::Http2Bytes) noexcept {}
};

// Shows `output` a received frame for as long as the scope lives, which must not outlast the
// frame's bytes.
class ReceivedFrameScope {
 public:
  ReceivedFrameScope(ISourceOutput& output, const http_parser::Frame& frame) noexcept : output_(output) {
    output_.SetReceivedFrame(http_parser::FrameBytes(frame));
  }
  ~ReceivedFrameScope() { output_.SetReceivedFrame({}); }
  ReceivedFrameScope(const ReceivedFrameScope&) = delete;
  ReceivedFrameScope& operator=(const ReceivedFrameScope&) = delete;

 private:
  ISourceOutput& output_;
};

class SourceOutput final : public ISourceOutput, private uvo::TracerProvider {
  struct Key {};

 public:
  // The connection send window before any WINDOW_UPDATE (RFC 9113 section 6.9.2).
  static constexpr std::uint32_t kInitialWindow = 65535;

  // `tracer` is the connection's; the output prefixes it with its side's tag. The builder,
  // dumper, buffer and controller are the processor's and outlive the output.
  static std::unique_ptr<SourceOutput> Create(uvo::ITracer* tracer, std::uint32_t side,
                                              http_parser::IFrameBuilder& builder, IOutFrameDumper& dumper,
                                              helpers::Buffer& frame_buffer,
                                              traffic_monitor::IConnectionController* controller);

  SourceOutput(Key, uvo::ITracer* prefixed_tracer, std::uint32_t side, http_parser::IFrameBuilder& builder,
               IOutFrameDumper& dumper, helpers::Buffer& frame_buffer,
               traffic_monitor::IConnectionController* controller) noexcept;
  SourceOutput(const SourceOutput&) = delete;
  SourceOutput& operator=(const SourceOutput&) = delete;

  std::int64_t GetWindow() const override;
  std::uint32_t GetSendWindow() const override { return window_; }
  uvo::result_t SendHeaders(std::uint32_t stream_id, const http_parser::HeadersPriority& priority,
                            const Http2HeaderBlock& header, bool end_stream) override;
  uvo::result_t SendPushPromise(std::uint32_t stream_id, std::uint32_t promised_stream_id,
                                const Http2HeaderBlock& header) override;
  uvo::result_t SendData(std::uint32_t stream_id, traffic_monitor::DataRange& data, bool end_stream) override;
  uvo::result_t SendPriority(std::uint32_t stream_id, const http_parser::StreamPriority& priority) override;
  uvo::result_t SendRstStream(std::uint32_t stream_id, std::uint32_t error_code) override;
  uvo::result_t SendWindowUpdate(std::uint32_t stream_id, std::uint32_t increment) override;
  uvo::result_t SendGoAway(std::uint32_t last_stream_id, std::uint32_t error_code) override;
  void Flush() override;
  uvo::result_t SendSettings(const uvo::types::vector_t<http_parser::SettingsEntry>& entries) override;
  uvo::result_t SendSettingsAck() override;
  uvo::result_t SendPing(bool ack, std::uint64_t payload) override;
  uvo::result_t SendAltSvc(std::uint32_t stream_id, http_parser::Http2Bytes origin,
                           http_parser::Http2Bytes value) override;
  uvo::result_t ForwardFrame(const http_parser::Frame& frame) override;
  void IncreaseWindow(std::uint32_t increment) override;
  void AddQueued(std::size_t bytes) noexcept override { queued_ += bytes; }
  void RemoveQueued(std::size_t bytes) noexcept override { queued_ -= bytes; }
  void SetReceivedFrame(http_parser::Http2Bytes frame) noexcept override { received_ = frame; }

  std::uint64_t queued() const noexcept { return queued_; }

 private:
  // Where the DATA frame for `size` octets at `begin` already lies whole in the received
  // frame, header in front; null when it has to be built.
  const std::uint8_t* FindBuiltData(std::uint32_t stream_id, const std::uint8_t* begin, std::size_t size,
                                    bool end_stream) const noexcept;
  // Dumps and sends what the builder left in the frame buffer.
  uvo::result_t SendBuilt();
  uvo::result_t Send(const std::uint8_t* begin, const std::uint8_t* end);
  void TraceWindow() const noexcept;

  std::uint32_t direction_;  // of the controller: toward the client 1, toward the server 0
  http_parser::IFrameBuilder& builder_;
  IOutFrameDumper& dumper_;
  helpers::Buffer& frame_buffer_;
  traffic_monitor::IConnectionController* controller_;
  std::uint32_t window_ = kInitialWindow;
  std::uint64_t queued_ = 0;
  http_parser::Http2Bytes received_;
};

// The server side of a connection that the module answers itself: nothing goes to a server.
class NullSourceOutput final : public ISourceOutput {
 public:
  std::int64_t GetWindow() const override { return SourceOutput::kInitialWindow; }
  std::uint32_t GetSendWindow() const override { return SourceOutput::kInitialWindow; }
  // A request that would need a server is a connection error INTERNAL_ERROR.
  uvo::result_t SendHeaders(std::uint32_t stream_id, const http_parser::HeadersPriority& priority,
                            const Http2HeaderBlock& header, bool end_stream) override;
  uvo::result_t SendPushPromise(std::uint32_t, std::uint32_t, const Http2HeaderBlock&) override { return 0; }
  // DATA toward the server vanishes: the whole range counts as sent, so that nothing stays
  // queued for a peer that does not exist.
  uvo::result_t SendData(std::uint32_t, traffic_monitor::DataRange& data, bool) override {
    data.begin = data.end;
    return 0;
  }
  uvo::result_t SendPriority(std::uint32_t, const http_parser::StreamPriority&) override { return 0; }
  uvo::result_t SendRstStream(std::uint32_t, std::uint32_t) override { return 0; }
  uvo::result_t SendWindowUpdate(std::uint32_t, std::uint32_t) override { return 0; }
  uvo::result_t SendGoAway(std::uint32_t, std::uint32_t) override { return 0; }
  void Flush() override {}
  uvo::result_t SendSettings(const uvo::types::vector_t<http_parser::SettingsEntry>&) override { return 0; }
  uvo::result_t SendSettingsAck() override { return 0; }
  uvo::result_t SendPing(bool, std::uint64_t) override { return 0; }
  uvo::result_t SendAltSvc(std::uint32_t, http_parser::Http2Bytes, http_parser::Http2Bytes) override { return 0; }
  uvo::result_t ForwardFrame(const http_parser::Frame&) override { return 0; }
  void IncreaseWindow(std::uint32_t) override {}
  void AddQueued(std::size_t) noexcept override {}
  void RemoveQueued(std::size_t) noexcept override {}
};

}  // namespace traffic_processing::protocollers::http::pipeline
