/*
 * Adds the request line to the throwing header calls, for which the common IMessageHeader has no
 * method; the fields are read with the functions of the included wrapper.
 */
#pragma once
#include "component/traffic_processing/protocollers/http/message_header_wrapper.h"

namespace traffic_processing::protocollers::http::wrapper {

inline constexpr const char kRequestMessageHeaderFile[] =
    "component/traffic_processing/protocollers/http/include/component/traffic_processing/protocollers/http/"
    "request_message_header_wrapper";

inline RequestLine GetRequestLine(IRequestMessageHeader& header) {
  RequestLine line;
  uvo::check_result(header.GetRequestLine(line), kRequestMessageHeaderFile, 16);
  return line;
}

}  // namespace traffic_processing::protocollers::http::wrapper
