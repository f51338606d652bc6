/*
 * Turns literal HTTP/1 heads into the header objects that test messages carry, and body bytes back
 * into strings. Each builder parses its text, hands the result to Create and adopts the reference
 * it gets, so no extra count is added.
 */
#pragma once
// Header objects over parsed HTTP/1 heads, for the filter-facing tests.
#include <memory>
#include <string>
#include <string_view>

#include "component/traffic_processing/protocollers/http/message_header.h"
#include "component/uvo/rtl/object.h"
#include "tests/header_objects/header_objects_util.h"

namespace message_util {

namespace http = traffic_processing::protocollers::http;

inline uvo::ref_ptr<http::IRequestMessageHeader> RequestHeaderObject(std::string_view text) {
  return uvo::ref_ptr<http::IRequestMessageHeader>::adopt(
      http::RequestMessageHeader::Create(nullptr, header_test::ParseRequest(text)));
}

inline uvo::ref_ptr<http::IResponseMessageHeader> ResponseHeaderObject(std::string_view text) {
  return uvo::ref_ptr<http::IResponseMessageHeader>::adopt(
      http::ResponseMessageHeader::Create(nullptr, header_test::ParseResponse(text)));
}

inline std::string Text(const http::ByteVector& bytes) {
  // The length comes from the vector, so a zero byte does not end the text.
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace message_util
