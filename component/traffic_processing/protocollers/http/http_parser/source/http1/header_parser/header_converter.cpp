#include "component/traffic_processing/protocollers/http/http_parser/http1/header_converter.h"

#include "component/traffic_processing/protocollers/http/http_parser/http1/header_parser.h"
#include "component/traffic_processing/protocollers/http/message_header.h"
#include "component/uvo/rtl/error_handling/exception.h"

namespace traffic_processing::protocollers::http::http_parser {
namespace {

constexpr const char kFile[] =
    "component/traffic_processing/protocollers/http/http_parser/source/http1/header_parser/header_converter";
constexpr std::int32_t kLineRawHeader = 15;
constexpr std::int32_t kLineIncompleteHead = 24;

}  // namespace

std::shared_ptr<IRequestHeader> ConvertToRequestHeader(IRequestMessageHeader& header) {
  ByteVector bytes;
  uvo::check_result(header.GetRawHeader(bytes), kFile, kLineRawHeader);
  // The bytes come from a head object, not from the wire: no start-line check.
  const std::unique_ptr<IHttp1HeaderParser> parser = Http1HeaderParser::CreateWithoutDetector();
  std::string_view input(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::shared_ptr<IHeader> head = parser->Parse(input);
  // A foreign object may give bytes without the empty line that ends a head.
  if (!head) throw uvo::CheckFailedException(kFile, kLineIncompleteHead);
  return RequestHeader::Create(std::move(head));
}

}  // namespace traffic_processing::protocollers::http::http_parser
