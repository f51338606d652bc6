/*
 * Turns the out-parameter getters of IResponseMessage into returns by value: each helper fills a
 * local, passes the call's result to uvo::check_result with the shared file name, and returns the
 * local only if that did not throw.
 */
#pragma once
// Calls on a filter's response message that throw on a failed result.
#include "component/traffic_processing/protocollers/http/message.h"
#include "component/uvo/rtl/error_handling/exception.h"

namespace traffic_processing::protocollers::http::wrapper {

inline constexpr const char kResponseMessageFile[] =
    "component/traffic_processing/protocollers/http/include/component/traffic_processing/protocollers/http/"
    "response_message_wrapper";

inline uvo::ref_ptr<IResponseMessageHeader> GetHeader(IResponseMessage& message) {
  uvo::ref_ptr<IResponseMessageHeader> header;
  uvo::check_result(message.GetHeader(header.put()), kResponseMessageFile, 15);
  return header;
}

inline ByteVector GetBody(IResponseMessage& message) {
  ByteVector body;
  // On a failed result the exception leaves before the return, so a partly filled vector never
  // reaches the caller.
  uvo::check_result(message.GetBody(&body), kResponseMessageFile, 29);
  return body;
}

inline ByteVector GetRawMessage(IResponseMessage& message) {
  ByteVector raw;
  uvo::check_result(message.GetRawMessage(&raw), kResponseMessageFile, 37);
  return raw;
}

}  // namespace traffic_processing::protocollers::http::wrapper
