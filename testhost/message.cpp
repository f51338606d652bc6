/*
 * Builds a request or response message from text in one pass: Split cuts the text after the first
 * empty line, the HTTP/1 parser and the header classes turn the head into a header object, and the
 * message is made from that object and the body.
 */
#include "testhost/message.h"

#include <string>

#include "component/traffic_processing/protocollers/http/http_parser/common/request_header.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/response_header.h"
#include "component/traffic_processing/protocollers/http/http_parser/http1/header_parser.h"
#include "component/traffic_processing/protocollers/http/message_header.h"

namespace testhost {
namespace {

namespace http = traffic_processing::protocollers::http;
namespace hp = http::http_parser;

// The head with its empty line, and the body.
std::pair<std::string_view, std::string_view> Split(std::string_view text) {
  constexpr std::string_view kEnd = "\r\n\r\n";
  const std::size_t at = text.find(kEnd);
  // Without an empty line the whole text goes to the parser as the head. Otherwise, for
  // "A\r\n\r\nB", the marker is found at 1, so the head is the first five characters and the body
  // is "B".
  if (at == std::string_view::npos) return {text, {}};
  return {text.substr(0, at + kEnd.size()), text.substr(at + kEnd.size())};
}

}  // namespace

uvo::ref_ptr<FixedRequestMessage> RequestMessageFromText(std::string_view text) {
  auto [head, body] = Split(text);
  auto parsed = hp::RequestHeader::Create(hp::Http1HeaderParser::CreateForRequest()->Parse(head));
  const auto header = uvo::ref_ptr<http::IRequestMessageHeader>::adopt(
      http::RequestMessageHeader::Create(uvo::ref_ptr<uvo::ITracer>(), std::move(parsed)));
  // The body is copied because Split returns views into the caller's text.
  return make<FixedRequestMessageImpl>(header.get(), std::string(body));
}

uvo::ref_ptr<FixedResponseMessage> ResponseMessageFromText(std::string_view text) {
  auto [head, body] = Split(text);
  auto parsed = hp::ResponseHeader::Create(hp::Http1HeaderParser::CreateForResponse()->Parse(head));
  const auto header = uvo::ref_ptr<http::IResponseMessageHeader>::adopt(
      http::ResponseMessageHeader::Create(uvo::ref_ptr<uvo::ITracer>(), std::move(parsed)));
  return make<FixedResponseMessageImpl>(header.get(), std::string(body));
}

}  // namespace testhost
