#pragma once
// Real parsed heads for the service-filter suites, and their wire form.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "component/traffic_processing/helpers/buffer.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/request_header.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/response_header.h"
#include "component/traffic_processing/protocollers/http/http_parser/http1/header_parser.h"

namespace service_filters_test {

namespace hp = traffic_processing::protocollers::http::http_parser;

// The parser keeps its own copy of the bytes, so the head's views point into heap blocks that
// ASan watches.
inline std::shared_ptr<hp::IHeader> ParseHead(std::unique_ptr<hp::IHttp1HeaderParser> parser, std::string_view text) {
  const std::string copy(text);
  std::string_view input = copy;
  auto head = parser->Parse(input);
  EXPECT_TRUE(head) << text;
  return head;
}

inline std::shared_ptr<hp::IRequestHeader> Request(std::string_view text) {
  return hp::RequestHeader::Create(ParseHead(hp::Http1HeaderParser::CreateForRequest(), text));
}

inline std::shared_ptr<hp::IResponseHeader> Response(std::string_view text) {
  return hp::ResponseHeader::Create(ParseHead(hp::Http1HeaderParser::CreateForResponse(), text));
}

inline std::string Serialized(const hp::IHeader& head) {
  traffic_processing::helpers::Buffer buffer;
  head.Serialize(buffer);
  return std::string(reinterpret_cast<const char*>(buffer.data()), buffer.size());
}

}  // namespace service_filters_test
