#pragma once
// The session of a CONNECT stream once its 200 went to the client: the stream's DATA carry a
// whole inner connection (TLS, HTTP/1, a web socket...). The session treats the stream as a
// connection of its own, with the module's connection information, connection controller and
// stream processor, so that the inner protocol is detected and processed again with the
// filters running inside it; what that processing sends, closes or flushes becomes DATA,
// END_STREAM or flushes on the stream's two outputs.
#include <cstdint>
#include <memory>

#include "component/traffic_processing/protocollers/http/http_parser/http2/hpack_header.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/session.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/stream_source_output.h"
#include "component/traffic_processing/traffic_monitor/connection_controller_interface.h"
#include "component/traffic_processing/traffic_monitor/connection_info_interface.h"
#include "component/traffic_processing/traffic_monitor/internal_connection_controller.h"
#include "component/traffic_processing/traffic_monitor/protocol_detector_interface.h"
#include "component/traffic_processing/traffic_monitor/stream_processor.h"
#include "component/traffic_processing/traffic_monitor/tcp_listener_interface.h"
#include "component/uvo/rtl/object.h"
#include "component/uvo/trace/tracer.h"
#include "component/uvo/types/string.h"

namespace traffic_processing::protocollers::http::pipeline {

class Http2TunnelingSession final : public IHttp2Session,
                                    public traffic_monitor::IInternalConnectionController,
                                    private uvo::WeakTracerProvider {
  struct Key {};

 public:
  // The stream's tracer and outputs outlive the session; the context's objects get a reference
  // each. `url` is the exchange's, `info` its web-socket record (may be null).
  static Http2SessionPtr Create(uvo::ITracer* tracer, std::uint32_t stream_id, const Http2TunnelContext& context,
                                IStreamSourceOutput& client_output, IStreamSourceOutput& server_output,
                                uvo::types::string_t url, std::unique_ptr<IProtocolDetectInfo> info);

  Http2TunnelingSession(Key, uvo::ITracer* tracer, std::uint32_t stream_id, const Http2TunnelContext& context,
                        IStreamSourceOutput& client_output, IStreamSourceOutput& server_output,
                        uvo::types::string_t url, std::unique_ptr<IProtocolDetectInfo> info) noexcept;
  Http2TunnelingSession(const Http2TunnelingSession&) = delete;
  Http2TunnelingSession& operator=(const Http2TunnelingSession&) = delete;
  // The end of the tunnel, in this order: the stream processor goes (its inner processing's
  // last output still leaves through the controller), then the controller is shut down, so
  // that a holder that outlives the tunnel reaches nothing, then released.
  ~Http2TunnelingSession() override;

  // Always a stream error: the CONNECT stream carries only tunnel bytes from now on.
  void OnHeaders(std::uint32_t direction, std::shared_ptr<http_parser::hpack::IHeader> fields,
                 bool end_stream) override;
  // Tunnel bytes from the client (0) or the server (1); the first event starts the tunnel.
  void OnData(std::uint32_t direction, const std::uint8_t* begin, const std::uint8_t* end, bool end_stream) override;
  void EndOfData(std::uint32_t direction) override { Flush(direction); }
  bool IsRequestSent(std::uint32_t) override { return true; }
  bool IsActive() override { return !terminated_ && !IsComplete(); }
  bool IsComplete() override { return closed_[0] && closed_[1]; }
  uvo::types::string_t GetUrl() override { return url_; }
  uvo::types::string_t GetRefererOrOrigin() override { return {}; }
  uvo::types::string_t GetMethod() override { return {}; }
  // The inner processing terminated the tunnel: the stream is reset.
  bool IsBlocked() override { return terminated_ != 0; }
  bool IsTunnelEstablished() override { return false; }
  bool IsCloseRequested() override { return false; }
  void SendAsyncResponse(IResponseMessage*) override {}
  bool CancelAwaits() override { return false; }
  std::unique_ptr<IProtocolDetectInfo> TakeProtocolDetectInfo() override { return nullptr; }

  // What the inner processing asks of its connection; direction 0 is toward the server, 1
  // toward the client.
  void SendData(std::uint32_t direction, const std::uint8_t* begin, const std::uint8_t* end) override;
  void Close(std::uint32_t direction) override;
  void Terminate() override { terminated_ = 1; }
  void SwitchToDetect(const std::uint8_t* begin0, const std::uint8_t* end0, const std::uint8_t* begin1,
                      const std::uint8_t* end1) override;
  void SwitchToRetranslate() override;
  void Flush(std::uint32_t direction) override { Output(direction).Flush(); }

  // The inner connection's objects; null until the tunnel started.
  traffic_monitor::IConnectionInfoEx* connection() const noexcept { return connection_.get(); }
  traffic_monitor::IConnectionController* controller() const noexcept { return controller_.get(); }

 private:
  void Start();
  void Forward(std::uint32_t direction, const traffic_monitor::StreamProcessor::PassThrough& bytes);
  IStreamSourceOutput& Output(std::uint32_t direction) noexcept {
    return direction == 1 ? client_output_ : server_output_;
  }

  std::uint32_t stream_id_;
  uvo::ref_ptr<traffic_monitor::IConnectionInfoEx> outer_;
  uvo::ref_ptr<traffic_monitor::IProtocolDetectorFactory> detector_factory_;
  uvo::ref_ptr<traffic_monitor::ITcpListenerFactory> listener_factory_;
  IStreamSourceOutput& client_output_;
  IStreamSourceOutput& server_output_;
  uvo::types::string_t url_;
  std::unique_ptr<IProtocolDetectInfo> info_;
  std::uint8_t terminated_ = 0;
  std::uint8_t closed_[2] = {0, 0};      // END_STREAM sent toward the server (0), the client (1)
  std::uint8_t peer_ended_[2] = {0, 0};  // END_STREAM received from the client (0), the server (1)
  uvo::ref_ptr<traffic_monitor::IConnectionInfoEx> connection_;
  uvo::ref_ptr<traffic_monitor::IConnectionController> controller_;
  // Owned. Kept valid while it is destroyed: its inner processor may call back through the
  // controller into this session and on into it.
  traffic_monitor::StreamProcessor* stream_processor_ = nullptr;
};

}  // namespace traffic_processing::protocollers::http::pipeline
