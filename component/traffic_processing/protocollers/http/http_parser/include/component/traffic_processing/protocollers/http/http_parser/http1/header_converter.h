#pragma once
// The module's own request head made from any filter-side request header object, by parsing
// the bytes the object gives again.
#include <memory>

#include "component/traffic_processing/protocollers/http/http_parser/common/request_header.h"

namespace traffic_processing::protocollers::http {
struct IRequestMessageHeader;
}  // namespace traffic_processing::protocollers::http

namespace traffic_processing::protocollers::http::http_parser {

// A failing GetRawHeader throws uvo::CheckResultFailedException; bytes that hold no complete
// head throw uvo::CheckFailedException; parse errors pass through.
std::shared_ptr<IRequestHeader> ConvertToRequestHeader(IRequestMessageHeader& header);

}  // namespace traffic_processing::protocollers::http::http_parser
