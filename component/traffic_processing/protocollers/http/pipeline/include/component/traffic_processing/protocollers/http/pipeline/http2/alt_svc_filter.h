#pragma once
// What a registered response filter's factory may also answer to: it sees each ALTSVC frame
// (RFC 7838 section 4) the HTTP/2 processor forwards, and may rewrite or drop it.
#include "component/uvo/rtl/object.h"
#include "component/uvo/types/string.h"

namespace traffic_processing::protocollers::http::pipeline {

struct IAltSvcFilter : uvo::IObject {
  static constexpr uvo::iid_t iid = 0x836DA654;
  // `host` is the connection's host name. False: the frame goes on unchanged. True: it goes on
  // with the (possibly rewritten) value, or is dropped when the value is now empty.
  virtual bool ProcessAltSvc(const char* host_begin, const char* host_end, uvo::types::string_t* value) noexcept = 0;  // 3

 protected:
  ~IAltSvcFilter() = default;
};

}  // namespace traffic_processing::protocollers::http::pipeline
