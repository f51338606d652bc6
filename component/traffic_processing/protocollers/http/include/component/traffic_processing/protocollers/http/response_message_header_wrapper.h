/*
 * Adds the status line to the throwing header calls, for which the common IMessageHeader has no
 * method; the fields are read with the functions of the included wrapper.
 */
#pragma once
#include "component/traffic_processing/protocollers/http/message_header_wrapper.h"

namespace traffic_processing::protocollers::http::wrapper {

inline constexpr const char kResponseMessageHeaderFile[] =
    "component/traffic_processing/protocollers/http/include/component/traffic_processing/protocollers/http/"
    "response_message_header_wrapper";

inline StatusLine GetStatusLine(IResponseMessageHeader& header) {
  StatusLine line;
  uvo::check_result(header.GetStatusLine(line), kResponseMessageHeaderFile, 16);
  return line;
}

}  // namespace traffic_processing::protocollers::http::wrapper
