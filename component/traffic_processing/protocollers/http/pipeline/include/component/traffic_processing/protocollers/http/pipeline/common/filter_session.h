#pragma once
// The session objects that the message sessions hand to a filter factory's CreateFilter, one
// per message. Slot order is the host's ABI; the sessions' later operations follow these.
#include "component/traffic_processing/traffic_monitor/connection_info_interface.h"
#include "component/uvo/rtl/object.h"

namespace traffic_processing::protocollers::http::pipeline {

struct IRequestFilterSession : uvo::IObject {
  static constexpr uvo::iid_t iid = 0x1897598A;
  // The message's connection, with a reference added for the caller.
  virtual uvo::result_t GetConnectionInfo(traffic_monitor::IConnectionInfo** out) noexcept = 0;  // 3

 protected:
  ~IRequestFilterSession() = default;
};

struct IResponseFilterSession : uvo::IObject {
  static constexpr uvo::iid_t iid = 0x03F1283A;
  // The message's connection, with a reference added for the caller.
  virtual uvo::result_t GetConnectionInfo(traffic_monitor::IConnectionInfo** out) noexcept = 0;  // 3

 protected:
  ~IResponseFilterSession() = default;
};

}  // namespace traffic_processing::protocollers::http::pipeline
