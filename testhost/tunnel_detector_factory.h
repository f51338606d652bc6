#pragma once
// The host's protocol-detector factory for connections tunnelled through HTTP/2 CONNECT, as the
// proxy runs it: every detector comes from the factory the module registered for real
// connections, so HTTP inside a tunnel is detected and filtered like any other connection.
// The module's factory exists only once the module has started, and the module holds this
// factory in turn, so the target is set after the start and cleared before the stop (the
// reference cycle would keep every module object alive).
#include "component/traffic_processing/traffic_monitor/protocol_detector_interface.h"
#include "component/uvo/rtl/object.h"
#include "testhost/host_object.h"

#include <mutex>

namespace testhost {

class TunnelDetectorFactoryImpl
    : public uvo::object::Ifaces<traffic_processing::traffic_monitor::IProtocolDetectorFactory> {
 public:
  // The factory that makes the detectors; null ends forwarding.
  void SetTarget(uvo::ref_ptr<traffic_processing::traffic_monitor::IProtocolDetectorFactory> target);
  bool has_target() const;

  // The target's detector for `connection`; 0x8000006A without a target.
  uvo::result_t CreateProtocolDetector(traffic_processing::traffic_monitor::IConnectionInfoEx* connection,
                                       traffic_processing::traffic_monitor::IProtocolDetector** out) noexcept override;

 private:
  mutable std::mutex mutex_;
  uvo::ref_ptr<traffic_processing::traffic_monitor::IProtocolDetectorFactory> target_;
};

using TunnelDetectorFactory = HostObject<TunnelDetectorFactoryImpl>;

}  // namespace testhost
