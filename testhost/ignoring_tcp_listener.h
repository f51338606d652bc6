#pragma once
// The host's TCP listener factory as the proxy runs it: the listener of a tunnelled connection
// takes every byte and end of data and does nothing with them (the proxy has no use for a copy
// of the inner traffic, and a recording listener would grow with it).
#include <atomic>
#include <cstdint>

#include "component/traffic_processing/traffic_monitor/tcp_listener_interface.h"
#include "testhost/host_object.h"

namespace testhost {

class IgnoringTcpListenerImpl : public uvo::object::Ifaces<traffic_processing::traffic_monitor::ITcpListener> {
 public:
  uvo::result_t ProcessData(const std::uint32_t* direction,
                            const traffic_processing::traffic_monitor::DataRange* range) noexcept override;
  uvo::result_t EndOfData(const std::uint32_t* direction) noexcept override;
};

class IgnoringTcpListenerFactoryImpl
    : public uvo::object::Ifaces<traffic_processing::traffic_monitor::ITcpListenerFactory> {
 public:
  // How many listeners it has handed out.
  std::uint64_t created() const noexcept { return created_.load(); }

  uvo::result_t CreateListener(traffic_processing::traffic_monitor::IConnectionInfoEx* connection,
                               traffic_processing::traffic_monitor::ITcpListener** out) noexcept override;

 private:
  std::atomic<std::uint64_t> created_{0};
};

using IgnoringTcpListener = HostObject<IgnoringTcpListenerImpl>;
using IgnoringTcpListenerFactory = HostObject<IgnoringTcpListenerFactoryImpl>;

}  // namespace testhost
