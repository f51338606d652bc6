// The HTTP/1-style start line of an HTTP/2 head.
#include "component/traffic_processing/protocollers/http/http_parser/http2/http2_header.h"
#include "component/uvo/rtl/error_handling/exception.h"

namespace traffic_processing::protocollers::http::http_parser {
namespace {

constexpr const char kFile[] =
    "component/traffic_processing/protocollers/http/http_parser/source/http2/header_parser/common";
constexpr std::int32_t kLineNoMethod = 7;
constexpr std::int32_t kLineEmptyMethod = 9;
constexpr std::int32_t kLineNoAuthority = 14;
constexpr std::int32_t kLineNoPath = 19;
constexpr std::int32_t kLineEmptyTarget = 22;
constexpr std::int32_t kLineNoStatus = 37;
constexpr std::int32_t kLineEmptyStatus = 39;

constexpr std::string_view kVersion = "HTTP/2.0";

}  // namespace

uvo::types::string_t BuildHttp2StartLine(std::uint32_t kind, const hpack::IHeader& fields) {
  uvo::types::string_t line;
  if (kind == Http2Header::kResponse) {
    std::string_view status;
    if (!fields.FindField(":status", status)) throw uvo::CheckFailedException(kFile, kLineNoStatus);
    if (status.empty()) throw uvo::CheckFailedException(kFile, kLineEmptyStatus);
    line.reserve_extra(kVersion.size() + 1 + status.size());
    line.append(kVersion).push_back(' ');
    line.append(status);
    return line;
  }
  std::string_view method;
  if (!fields.FindField(":method", method)) throw uvo::CheckFailedException(kFile, kLineNoMethod);
  if (method.empty()) throw uvo::CheckFailedException(kFile, kLineEmptyMethod);
  std::string_view target;
  // A plain CONNECT names its target in ":authority"; an extended one (RFC 8441) has a path.
  if (method == "CONNECT" && !fields.HasField(":protocol")) {
    if (!fields.FindField(":authority", target)) throw uvo::CheckFailedException(kFile, kLineNoAuthority);
  } else {
    if (!fields.FindField(":path", target)) throw uvo::CheckFailedException(kFile, kLineNoPath);
  }
  if (target.empty()) throw uvo::CheckFailedException(kFile, kLineEmptyTarget);
  line.reserve_extra(method.size() + target.size() + kVersion.size() + 2);
  line.append(method).push_back(' ');
  line.append(target).push_back(' ');
  line.append(kVersion);
  return line;
}

}  // namespace traffic_processing::protocollers::http::http_parser
