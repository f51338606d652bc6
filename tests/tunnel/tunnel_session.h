#pragma once
// A scripted stand-in for the HTTP/2 tunnelling session of a CONNECT stream: it owns the
// tunnel's connection information, controller and stream processor, feeds tunnel bytes in
// under the outer connection's mutex as the host does, sends pass-through bytes on, and ends
// the tunnel in the order that keeps late callers safe. What reaches the peers is what its
// recorder (testhost::InternalConnectionController) recorded as sent.
#include <pthread.h>

#include <cstdint>
#include <string_view>

#include "component/traffic_processing/traffic_monitor/connection_controller.h"
#include "component/traffic_processing/traffic_monitor/stream_processor.h"
#include "component/traffic_processing/traffic_monitor/tcp_listener_factory_wrapper.h"
#include "component/traffic_processing/traffic_monitor/tunnel_connection_info.h"
#include "testhost/internal_connection_controller.h"

namespace tunnel_test {

namespace tm = traffic_processing::traffic_monitor;

class TunnelSession final : public testhost::InternalConnectionController {
 public:
  TunnelSession(uvo::ITracer* tracer, tm::IConnectionInfoEx* outer, tm::IProtocolDetectorFactory* detectors,
                tm::ITcpListenerFactory* listeners)
      : connection_(tm::TunnelConnectionInfo::Create(uvo::ref_ptr<uvo::ITracer>(tracer),
                                                     uvo::ref_ptr<tm::IConnectionInfoEx>(outer), "Stream(1): ")),
        controller_(tm::ConnectionController::Create(uvo::ref_ptr<uvo::ITracer>(tracer), connection_.get(), this)) {
    auto listener = tm::TcpListenerFactoryWrapper::CreateListener(listeners, connection_.get());
    stream_ = new tm::StreamProcessor(tracer, connection_.get(), controller_.get(), detectors, listener.get(), nullptr);
  }

  ~TunnelSession() override { End(); }

  // The end of a tunnel: the stream processor goes first, so that its last output still leaves
  // through the controller; then the controller is cut off, so that a holder that outlives the
  // session reaches nothing. While the stream processor is destroyed its processor may still
  // call back through the controller into this session and on into the stream processor, so
  // the pointer stays valid until the destructor has returned.
  void End() {
    if (!controller_) return;
    Locked([&] {
      delete stream_;
      stream_ = nullptr;
    });
    uvo::ref_ptr<uvo::IShutdown> shutdown;
    if (controller_->QueryInterface(uvo::IShutdown::iid, shutdown.put_void()) == uvo::sOk) shutdown->Shutdown();
    controller_.reset();
  }

  // Tunnel bytes of one direction, as DATA frames bring them; `last` is END_STREAM.
  void OnData(std::uint32_t direction, std::string_view bytes, bool last = false) {
    Locked([&] {
      if (!bytes.empty()) {
        const auto* begin = reinterpret_cast<const std::uint8_t*>(bytes.data());
        Forward(direction, stream_->ProcessData(direction, begin, begin + bytes.size()));
      }
      if (last) {
        stream_->EndOfData(direction);
        Close(direction);
      }
    });
  }

  void SwitchToDetect(const std::uint8_t* begin0, const std::uint8_t* end0, const std::uint8_t* begin1,
                      const std::uint8_t* end1) override {
    InternalConnectionController::SwitchToDetect(begin0, end0, begin1, end1);
    stream_->SwitchToDetect();
    if (begin0 != end0) Forward(0, stream_->ProcessPendingData(0, begin0, end0));
    if (begin1 != end1) Forward(1, stream_->ProcessPendingData(1, begin1, end1));
  }

  void SwitchToRetranslate() override {
    InternalConnectionController::SwitchToRetranslate();
    stream_->SwitchToRetranslate();
  }

  tm::IConnectionInfoEx* connection() const noexcept { return connection_.get(); }
  tm::IConnectionController* controller() const noexcept { return controller_.get(); }
  tm::StreamProcessor& stream() const noexcept { return *stream_; }

 private:
  template <class F>
  void Locked(F&& f) {
    pthread_mutex_t* mutex = connection_->GetMutex();
    pthread_mutex_lock(mutex);
    try {
      f();
    } catch (...) {
      pthread_mutex_unlock(mutex);
      throw;
    }
    pthread_mutex_unlock(mutex);
  }

  void Forward(std::uint32_t direction, const tm::StreamProcessor::PassThrough& bytes) {
    if (!bytes.empty()) SendData(direction, bytes.begin, bytes.end);
  }

  uvo::ref_ptr<tm::IConnectionInfoEx> connection_;
  uvo::ref_ptr<tm::IConnectionController> controller_;
  tm::StreamProcessor* stream_ = nullptr;  // owned
};

}  // namespace tunnel_test
