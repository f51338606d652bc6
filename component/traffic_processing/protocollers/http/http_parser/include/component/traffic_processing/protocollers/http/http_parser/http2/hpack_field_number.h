#pragma once
// Numbers in HTTP/2 field lists, read as in HTTP/1 heads.
#include <cstdint>
#include <string_view>

#include "component/traffic_processing/protocollers/http/http_parser/http2/hpack_header.h"

namespace traffic_processing::protocollers::http::http_parser {

// False when the field is absent or its first value is empty; otherwise that value as a
// number. A value that is not a number throws HeaderFieldCastError.
bool GetHpackFieldNumber(const hpack::IHeader& header, std::string_view name, std::uint64_t& number);

}  // namespace traffic_processing::protocollers::http::http_parser
