#pragma once
// The host's listener of a connection tunnelled through HTTP/2 CONNECT: it is given a copy of
// every byte of the inner connection. Slot order is the host's ABI.
#include <cstdint>

#include "component/traffic_processing/traffic_monitor/connection_info_interface.h"
#include "component/traffic_processing/traffic_monitor/data_range.h"
#include "component/uvo/rtl/object.h"

namespace traffic_processing::traffic_monitor {

// The host gives the listener no interface id of its own: its factory hands it over and
// nobody queries for it.
struct ITcpListener : uvo::IObject {
  // 1 or a negative result: the listener wants no more data.
  virtual uvo::result_t ProcessData(const std::uint32_t* direction, const DataRange* range) noexcept = 0;  // 3
  virtual uvo::result_t EndOfData(const std::uint32_t* direction) noexcept = 0;                            // 4

 protected:
  ~ITcpListener() = default;
};

struct ITcpListenerFactory : uvo::IObject {
  static constexpr uvo::iid_t iid = 0xAF523A91;
  // The listener of the connection, one reference for the caller; a success may hand out none.
  virtual uvo::result_t CreateListener(IConnectionInfoEx* connection, ITcpListener** out) noexcept = 0;  // 3

 protected:
  ~ITcpListenerFactory() = default;
};

}  // namespace traffic_processing::traffic_monitor
