#pragma once
// The controller that the proxy hands to a connection's processor: each operation takes the
// connection's mutex and acts on the connection's sockets. Once the connection has ended the
// operations answer 0x8000006A; a processor may keep the controller longer than that.
#include <cstdint>

#include "component/traffic_processing/traffic_monitor/connection_controller_interface.h"
#include "testhost/connection_info.h"
#include "testhost/host_object.h"

namespace testhost::proxy {

class Relay;

class SocketControllerImpl : public uvo::object::Ifaces<traffic_processing::traffic_monitor::IConnectionController> {
 public:
  SocketControllerImpl(Relay* relay, ConnectionInfo* connection) noexcept;

  // Called with the connection's mutex held, when the connection ends.
  void Detach() noexcept { relay_ = nullptr; }

  uvo::result_t SendData(std::uint32_t direction, const std::uint8_t* begin, const std::uint8_t* end) noexcept override;
  uvo::result_t Close(std::uint32_t direction) noexcept override;
  uvo::result_t Terminate() noexcept override;
  uvo::result_t SwitchToDetect(const std::uint8_t* begin0, const std::uint8_t* end0, const std::uint8_t* begin1,
                               const std::uint8_t* end1) noexcept override;
  uvo::result_t SwitchToRetranslate() noexcept override;
  uvo::result_t Flush(std::uint32_t direction) noexcept override;

 private:
  template <class F>
  uvo::result_t Locked(F&& f) noexcept;

  Relay* relay_;  // null once the connection ended
  uvo::ref_ptr<ConnectionInfo> connection_;
};

using SocketController = HostObject<SocketControllerImpl>;

}  // namespace testhost::proxy
