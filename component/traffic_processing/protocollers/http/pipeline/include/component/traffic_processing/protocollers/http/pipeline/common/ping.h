#pragma once
// How a filter's KeepAlive reaches the processor: it keeps the waiting client from giving up
// (an interim 100 Continue on HTTP/1.1, a PING on HTTP/2). Both processors implement it.
#include "component/uvo/rtl/object.h"

namespace traffic_processing::protocollers::http::pipeline {

struct IPing : uvo::IObject {
  static constexpr uvo::iid_t iid = 0xD348067D;
  // A failing send throws (the connection controller's exception).
  virtual void Ping() = 0;  // 3

 protected:
  ~IPing() = default;
};

}  // namespace traffic_processing::protocollers::http::pipeline
