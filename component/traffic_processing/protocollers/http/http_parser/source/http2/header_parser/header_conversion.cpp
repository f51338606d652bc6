// HTTP/2 heads made from filter-side header objects, for messages sent on an HTTP/2 stream.
#include <cstdio>

#include "component/traffic_processing/protocollers/http/http_parser/common/ascii.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/http2_header.h"
#include "component/traffic_processing/protocollers/http/request_message_header_wrapper.h"
#include "component/traffic_processing/protocollers/http/response_message_header_wrapper.h"

namespace traffic_processing::protocollers::http::http_parser {
namespace {

constexpr const char kFile[] =
    "component/traffic_processing/protocollers/http/http_parser/source/http2/header_parser/header_conversion";
constexpr std::int32_t kLineFramingByte = 20;

// A header object that a filter implemented itself may hold anything; an HTTP/2 peer takes
// CR, LF or NUL in a field as a malformed message.
void CheckText(std::string_view text) {
  for (char c : text) {
    if (c == '\r' || c == '\n' || c == '\0') {
      throw uvo::ResultCodeException(kFile, kLineFramingByte, uvo::eInvalidArgument);
    }
  }
}

class FieldList {
 public:
  void Add(std::string_view name, std::string_view value) {
    CheckText(name);
    CheckText(value);
    uvo::types::string_t lower(name);
    for (char& c : lower) c = FoldAscii(c);
    std::unique_ptr<hpack::LiteralField> field =
        hpack::LiteralField::Create(lower.view(), value, hpack::FieldKind::kWithoutIndexing);
    hpack::IField* const item = field.get();
    fields_.reserve(fields_.size() + 1);
    codings_.push_back(std::move(field));
    fields_.push_back(item);
  }

  // Every regular field of the header object, names lower-cased (RFC 9113 section 8.2.1).
  void CopyFields(IMessageHeader& header) {
    const std::uint32_t count = wrapper::GetFieldCount(header);
    uvo::types::string_t name;
    uvo::types::string_t value;
    for (std::uint32_t i = 0; i < count; ++i) {
      wrapper::GetFieldByIndex(header, i, name, value);
      if (!name.empty() && name[0] == ':') continue;
      Add(name.view(), value.view());
    }
  }

  std::shared_ptr<hpack::IHeader> Take() { return hpack::Header::Create(std::move(codings_), std::move(fields_)); }

 private:
  hpack::Codings codings_;
  hpack::Fields fields_;
};

}  // namespace

std::shared_ptr<IHttp2Header> ConvertToHttp2RequestHeader(IRequestMessageHeader* header, bool secure) {
  const RequestLine line = wrapper::GetRequestLine(*header);
  uvo::types::string_t protocol;
  // A header object that cannot answer counts as having none.
  if (uvo::failed(header->GetField(":protocol", protocol))) protocol.clear();
  FieldList list;
  if (line.method.view() == "CONNECT" && protocol.empty()) {
    // RFC 9113 section 8.5: a plain CONNECT has neither ":scheme" nor ":path".
    list.Add(":authority", line.target.view());
    list.Add(":method", line.method.view());
  } else {
    list.Add(":path", line.target.view());
    const uvo::types::string_t host = wrapper::GetField(*header, "host");
    if (!host.empty()) list.Add(":authority", host.view());
    list.Add(":method", line.method.view());
    list.Add(":scheme", secure ? "https" : "http");
    // The extended CONNECT of RFC 8441 (web sockets over HTTP/2) is known by it.
    if (line.method.view() == "CONNECT") list.Add(":protocol", protocol.view());
  }
  list.CopyFields(*header);
  return Http2Header::Create(Http2Header::kRequest, list.Take());
}

std::shared_ptr<IHttp2Header> ConvertToHttp2ResponseHeader(IResponseMessageHeader* header) {
  const StatusLine line = wrapper::GetStatusLine(*header);
  char digits[8];
  const int n = std::snprintf(digits, sizeof digits, "%u", static_cast<unsigned>(line.code));
  FieldList list;
  list.Add(":status", std::string_view(digits, static_cast<std::size_t>(n)));
  list.CopyFields(*header);
  return Http2Header::Create(Http2Header::kResponse, list.Take());
}

}  // namespace traffic_processing::protocollers::http::http_parser
