#pragma once
// The module's own connection controller, for connections tunnelled through an HTTP/2 CONNECT
// stream: their bytes must leave as DATA frames of the tunnel's stream, so every operation goes
// to a target inside the module (the tunnelling session) instead of the host's controller.
#include <cstdint>

#include "component/traffic_processing/traffic_monitor/connection_controller_interface.h"
#include "component/traffic_processing/traffic_monitor/connection_info_interface.h"
#include "component/traffic_processing/traffic_monitor/internal_connection_controller.h"
#include "component/uvo/rtl/object.h"
#include "component/uvo/trace/tracer.h"

namespace traffic_processing::traffic_monitor {

// The target after Shutdown: does nothing.
class ShutdownController final : public IInternalConnectionController, private uvo::WeakTracerProvider {
 public:
  explicit ShutdownController(uvo::ITracer* tracer) noexcept : WeakTracerProvider(tracer) {}

  void SendData(std::uint32_t, const std::uint8_t*, const std::uint8_t*) override {}
  void Close(std::uint32_t) override {}
  void Terminate() override {}
  void SwitchToDetect(const std::uint8_t*, const std::uint8_t*, const std::uint8_t*, const std::uint8_t*) override {}
  void SwitchToRetranslate() override {}
  void Flush(std::uint32_t) override {}
};

// Every operation runs under the connection's mutex (for a tunnel the outer connection's), so
// it excludes every other holder of that mutex, and Shutdown cannot overtake a running call.
// The mutex must be recursive: a forwarded SwitchToDetect feeds held bytes through detection
// into a new processor that sends through this controller on the same thread.
class ConnectionController : public uvo::object::Ifaces<IConnectionController, uvo::IShutdown>,
                             private uvo::TracerProvider {
 public:
  // The tracer is taken over; the connection gets a reference of the controller's. The target
  // is not owned: its owner keeps it until no holder of the controller calls it any more, or
  // calls Shutdown before it goes.
  static uvo::ref_ptr<IConnectionController> Create(uvo::ref_ptr<uvo::ITracer> tracer, IConnectionInfoEx* connection,
                                                    IInternalConnectionController* target);

  // 0 when the target returned; a thrown exception becomes its result code (traced at 300 with
  // the operation's name). After Shutdown nothing is reached and the answer is eInvalidState.
  uvo::result_t SendData(std::uint32_t direction, const std::uint8_t* begin, const std::uint8_t* end) noexcept override;
  uvo::result_t Close(std::uint32_t direction) noexcept override;
  uvo::result_t Terminate() noexcept override;
  uvo::result_t SwitchToDetect(const std::uint8_t* begin0, const std::uint8_t* end0, const std::uint8_t* begin1,
                               const std::uint8_t* end1) noexcept override;
  uvo::result_t SwitchToRetranslate() noexcept override;
  uvo::result_t Flush(std::uint32_t direction) noexcept override;

  // Cuts the controller off its target for good; the old target is neither told nor released.
  uvo::result_t Shutdown() noexcept override;

 protected:
  ConnectionController(uvo::ref_ptr<uvo::ITracer> tracer, IConnectionInfoEx* connection,
                       IInternalConnectionController* target) noexcept;
  ~ConnectionController() = default;

 private:
  template <class Call>
  uvo::result_t Forward(const char* operation, Call&& call) noexcept;

  uvo::ref_ptr<IConnectionInfoEx> connection_;
  ShutdownController shutdown_controller_;
  IInternalConnectionController* target_;
};

}  // namespace traffic_processing::traffic_monitor
