#pragma once
// The host's TCP listener factory for tunnelled connections, for tests: makes one recording
// listener (tcp_listener.h) per call and keeps it for inspection.
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "component/traffic_processing/traffic_monitor/tcp_listener_interface.h"
#include "testhost/host_object.h"
#include "testhost/tcp_listener.h"

namespace testhost {

class TcpListenerFactoryImpl : public uvo::object::Ifaces<traffic_processing::traffic_monitor::ITcpListenerFactory> {
 public:
  // The next calls answer these codes, in order, and make nothing when the code is negative;
  // with `none` a success hands out no listener.
  void QueueResult(uvo::result_t code, bool none = false);

  // The listeners made so far, in order.
  std::vector<uvo::ref_ptr<TcpListener>> listeners() const;
  std::vector<traffic_processing::traffic_monitor::IConnectionInfoEx*> connections() const;

  uvo::result_t CreateListener(traffic_processing::traffic_monitor::IConnectionInfoEx* connection,
                               traffic_processing::traffic_monitor::ITcpListener** out) noexcept override;

 private:
  struct Result {
    uvo::result_t code;
    bool none;
  };

  mutable std::mutex mutex_;
  std::deque<Result> results_;
  std::vector<uvo::ref_ptr<TcpListener>> listeners_;
  std::vector<traffic_processing::traffic_monitor::IConnectionInfoEx*> connections_;
};

using TcpListenerFactory = HostObject<TcpListenerFactoryImpl>;

}  // namespace testhost
