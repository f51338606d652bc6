#pragma once
// Calls of the host's TCP listener factory that raise a failure as
// uvo::CheckResultFailedException ("Expression failed").
#include <cstdint>

#include "component/traffic_processing/traffic_monitor/connection_info_interface.h"
#include "component/traffic_processing/traffic_monitor/tcp_listener_interface.h"
#include "component/uvo/rtl/error_handling/exception.h"
#include "component/uvo/rtl/object.h"

namespace traffic_processing::traffic_monitor {

struct TcpListenerFactoryWrapper {
  static constexpr const char* kFile = "traffic_processing/traffic_monitor/tcp_listener_factory_wrapper";
  static constexpr std::int32_t kCreateListenerLine = 14;

  // Null when the host has no listener for the connection.
  static uvo::ref_ptr<ITcpListener> CreateListener(ITcpListenerFactory* factory, IConnectionInfoEx* connection) {
    uvo::ref_ptr<ITcpListener> listener;
    uvo::check_result(factory->CreateListener(connection, listener.put()), kFile, kCreateListenerLine);
    return listener;
  }
};

}  // namespace traffic_processing::traffic_monitor
