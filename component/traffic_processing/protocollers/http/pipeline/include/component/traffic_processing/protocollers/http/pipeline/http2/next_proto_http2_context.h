#pragma once
// Left on the connection (context key 4) by the HTTP/1 side when an "h2c" upgrade switches the
// connection to HTTP/2; it carries the client's HTTP/2 settings. Its presence is proof of HTTP/2.
#include <cstdint>

#include "component/uvo/rtl/object.h"

namespace traffic_processing::protocollers::http::pipeline {

constexpr std::int32_t kNextProtoHttp2ContextKey = 4;

struct INextProtoHttp2Context : uvo::IObject {
  static constexpr uvo::iid_t iid = 0xEE6F3FDE;

 protected:
  ~INextProtoHttp2Context() = default;
};

}  // namespace traffic_processing::protocollers::http::pipeline
