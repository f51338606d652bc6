// The HTTP/1-style start line of an HTTP/2 head.
#include "component/traffic_processing/protocollers/http/http_parser/http2/http2_header.h"

#include <cstdint>
#include <cstring>

#include "component/uvo/rtl/error_handling/exception.h"
#include "hpack_detail.h"

namespace traffic_processing::protocollers::http::http_parser {
namespace {

// Turns the pseudo-header fields of a list into a start line. The parts are first gathered as
// views in the order they are written, then Join copies them into room that the caller has sized
// with joined_size(). A required field that is absent or empty throws, so no partial line is
// built.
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

std::size_t Http2StartLineParts::joined_size() const noexcept {
  // One space between neighbours, so count must be at least 1 or the subtraction wraps. "GET",
  // "/a" and "HTTP/2.0" give 2 + 3 + 2 + 8 = 15.
  std::size_t size = count - 1;
  for (std::size_t i = 0; i < count; ++i) size += parts[i].size();
  return size;
}

// Writes exactly joined_size() octets with no terminating NUL; out must have that room.
void Http2StartLineParts::Join(char* out) const noexcept {
  for (std::size_t i = 0; i < count; ++i) {
    if (i) *out++ = ' ';
    hpack::detail::CopyShort(out, parts[i].data(), parts[i].size());
    out += parts[i].size();
  }
}

// The parts are views, not copies, so they must be joined before the text they refer to changes or
// goes away.
Http2StartLineParts GetHttp2StartLineParts(std::uint32_t kind, const hpack::IHeader& fields) {
  if (kind == Http2Header::kResponse) {
    std::string_view status;
    if (!fields.FindField(":status", status)) throw uvo::CheckFailedException(kFile, kLineNoStatus);
    // Only emptiness is refused here; the status is not checked to be digits.
    if (status.empty()) throw uvo::CheckFailedException(kFile, kLineEmptyStatus);
    return {{kVersion, status}, 2};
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
  // One check serves both target forms, ":authority" and ":path".
  if (target.empty()) throw uvo::CheckFailedException(kFile, kLineEmptyTarget);
  return {{method, target, kVersion}, 3};
}

uvo::types::string_t BuildHttp2StartLine(std::uint32_t kind, const hpack::IHeader& fields) {
  const Http2StartLineParts parts = GetHttp2StartLineParts(kind, fields);
  uvo::types::string_t line;
  // The room made once and the parts copied in: the text is that of appending them.
  parts.Join(line.resize_extra_at(0, parts.joined_size()));
  return line;
}

}  // namespace traffic_processing::protocollers::http::http_parser
