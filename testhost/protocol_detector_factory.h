#pragma once
// The host's protocol-detector factory for tunnelled connections, for tests: it makes test
// detectors (protocol_detector.h) over one shared log and lets the test script each new one.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "component/traffic_processing/traffic_monitor/protocol_detector_interface.h"
#include "testhost/host_object.h"
#include "testhost/protocol_detector.h"
#include "testhost/protocol_log.h"

namespace testhost {

class ProtocolDetectorFactoryImpl
    : public uvo::object::Ifaces<traffic_processing::traffic_monitor::IProtocolDetectorFactory> {
 public:
  ProtocolDetectorFactoryImpl();

  const std::shared_ptr<ProtocolLog>& log() const noexcept { return log_; }
  // Runs on each new detector before it is handed out.
  void OnNewDetector(std::function<void(ProtocolDetectorImpl&)> script);
  // The next CreateProtocolDetector calls answer these codes, in order, and make nothing when
  // the code is negative; with `none` a success hands out no detector.
  void QueueResult(uvo::result_t code, bool none = false);
  // The connections given, in order.
  std::vector<traffic_processing::traffic_monitor::IConnectionInfoEx*> connections() const;

  uvo::result_t CreateProtocolDetector(traffic_processing::traffic_monitor::IConnectionInfoEx* connection,
                                       traffic_processing::traffic_monitor::IProtocolDetector** out) noexcept override;

 private:
  struct Result {
    uvo::result_t code;
    bool none;
  };

  std::shared_ptr<ProtocolLog> log_;
  mutable std::mutex mutex_;
  std::function<void(ProtocolDetectorImpl&)> script_;
  std::vector<Result> results_;
  std::vector<traffic_processing::traffic_monitor::IConnectionInfoEx*> connections_;
};

using ProtocolDetectorFactory = HostObject<ProtocolDetectorFactoryImpl>;

}  // namespace testhost
