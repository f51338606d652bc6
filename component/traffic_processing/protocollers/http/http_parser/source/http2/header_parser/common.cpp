// The HTTP/1-style start line of an HTTP/2 head.
#include "component/traffic_processing/protocollers/http/http_parser/http2/http2_header.h"

#include <cstring>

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

// Copies `text` to `o` and answers the end of the copy.
char* Put(char* o, std::string_view text) noexcept {
  if (!text.empty()) std::memcpy(o, text.data(), text.size());
  return o + text.size();
}

}  // namespace

uvo::types::string_t BuildHttp2StartLine(std::uint32_t kind, const hpack::IHeader& fields) {
  uvo::types::string_t line;
  if (kind == Http2Header::kResponse) {
    std::string_view status;
    if (!fields.FindField(":status", status)) throw uvo::CheckFailedException(kFile, kLineNoStatus);
    if (status.empty()) throw uvo::CheckFailedException(kFile, kLineEmptyStatus);
    // The room made once and the parts copied in: the text is that of appending them.
    char* o = line.resize_extra_at(0, kVersion.size() + 1 + status.size());
    o = Put(o, kVersion);
    *o++ = ' ';
    Put(o, status);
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
  char* o = line.resize_extra_at(0, method.size() + target.size() + kVersion.size() + 2);
  o = Put(o, method);
  *o++ = ' ';
  o = Put(o, target);
  *o++ = ' ';
  Put(o, kVersion);
  return line;
}

}  // namespace traffic_processing::protocollers::http::http_parser
