#pragma once
// Calls on a filter's request message that throw on a failed result.
#include "component/traffic_processing/protocollers/http/message.h"
#include "component/uvo/rtl/error_handling/exception.h"

namespace traffic_processing::protocollers::http::wrapper {

inline constexpr const char kRequestMessageFile[] =
    "component/traffic_processing/protocollers/http/include/component/traffic_processing/protocollers/http/"
    "request_message_wrapper";

// put() hands the message the place for its pointer, so the reference that GetHeader gives the
// caller belongs to the ref_ptr and is released with it.
inline uvo::ref_ptr<IRequestMessageHeader> GetHeader(IRequestMessage& message) {
  uvo::ref_ptr<IRequestMessageHeader> header;
  uvo::check_result(message.GetHeader(header.put()), kRequestMessageFile, 15);
  return header;
}

// Each call copies the whole body, so keep the result instead of asking twice.
inline ByteVector GetBody(IRequestMessage& message) {
  ByteVector body;
  uvo::check_result(message.GetBody(&body), kRequestMessageFile, 29);
  return body;
}

}  // namespace traffic_processing::protocollers::http::wrapper
