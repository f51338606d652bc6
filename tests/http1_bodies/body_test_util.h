#pragma once
// Heads and byte copies for the body tests.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "component/traffic_processing/protocollers/http/http_parser/common/request_header.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/response_header.h"
#include "component/traffic_processing/protocollers/http/http_parser/http1/header_parser.h"

namespace bodies_test {

namespace hp = traffic_processing::protocollers::http::http_parser;

// A parsed head from its whole text (start line, fields, empty line).
inline std::shared_ptr<hp::IHeader> ParseHead(std::string_view text) {
  auto parser = hp::Http1HeaderParser::CreateWithoutDetector();
  // The parser keeps its own copy; the input only has to live for the call.
  std::string copy(text);
  std::string_view range(copy);
  auto head = parser->Parse(range);
  EXPECT_TRUE(head) << text;
  return head;
}

inline std::shared_ptr<hp::IRequestHeader> Request(std::string_view fields, std::string_view start = "POST / HTTP/1.1") {
  return hp::RequestHeader::Create(ParseHead(std::string(start) + "\r\n" + std::string(fields) + "\r\n"));
}

inline std::shared_ptr<hp::IResponseHeader> Response(std::string_view fields, std::string_view start = "HTTP/1.1 200 OK") {
  return hp::ResponseHeader::Create(ParseHead(std::string(start) + "\r\n" + std::string(fields) + "\r\n"));
}

inline std::string Serialized(const hp::IHeader& head) {
  traffic_processing::helpers::Buffer out;
  head.Serialize(out);
  return {reinterpret_cast<const char*>(out.data()), out.size()};
}

}  // namespace bodies_test
