#pragma once
// Header objects over parsed HTTP/1 heads, for the filter-facing tests.
#include <memory>
#include <string>
#include <string_view>

#include "component/traffic_processing/protocollers/http/http_parser/common/request_header.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/response_header.h"
#include "component/traffic_processing/protocollers/http/http_parser/http1/header_parser.h"
#include "component/traffic_processing/protocollers/http/message_header.h"
#include "component/uvo/rtl/object.h"

namespace message_util {

namespace http = traffic_processing::protocollers::http;
namespace hp = http::http_parser;

inline std::shared_ptr<hp::IRequestHeader> ParseRequest(std::string_view text) {
  auto parser = hp::Http1HeaderParser::CreateForRequest();
  return hp::RequestHeader::Create(parser->Parse(text));
}

inline std::shared_ptr<hp::IResponseHeader> ParseResponse(std::string_view text) {
  auto parser = hp::Http1HeaderParser::CreateForResponse();
  return hp::ResponseHeader::Create(parser->Parse(text));
}

inline uvo::ref_ptr<http::IRequestMessageHeader> RequestHeaderObject(std::string_view text) {
  return uvo::ref_ptr<http::IRequestMessageHeader>::adopt(
      http::RequestMessageHeader::Create(nullptr, ParseRequest(text)));
}

inline uvo::ref_ptr<http::IResponseMessageHeader> ResponseHeaderObject(std::string_view text) {
  return uvo::ref_ptr<http::IResponseMessageHeader>::adopt(
      http::ResponseMessageHeader::Create(nullptr, ParseResponse(text)));
}

inline std::string Text(const http::ByteVector& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace message_util
