// Numbers in HTTP/2 field lists.
#include "component/traffic_processing/protocollers/http/http_parser/http2/hpack_field_number.h"

#include "component/traffic_processing/protocollers/http/http_parser/common/header_helpers.h"

namespace traffic_processing::protocollers::http::http_parser {

// Looks the field up by name and parses its text as a number; a missing field and an empty value
// both give false and leave `number` as it was.
bool GetHpackFieldNumber(const hpack::IHeader& header, std::string_view name, std::uint64_t& number) {
  const std::string_view value = header.GetField(name);
  if (value.empty()) return false;
  number = ParseFieldNumber(value, name);
  return true;
}

}  // namespace traffic_processing::protocollers::http::http_parser
