/*
 * Turns literal name/value pairs or HTTP/1 text into header objects, and header objects and
 * buffers back into plain values a test can compare. Pairs become an HPACK list, either directly
 * or by one trip through a fresh encoder and decoder, so no table state passes from one call to
 * the next. HTTP/1 text goes through a parser made for the call, and its result is wrapped in the
 * typed request or response head.
 */
#pragma once
// Small builders shared by the header-object tests.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "component/traffic_processing/protocollers/http/http_parser/common/request_header.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/response_header.h"
#include "component/traffic_processing/protocollers/http/http_parser/http1/header_parser.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/header_coder.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/hpack_header.h"

namespace header_test {

namespace hp = traffic_processing::protocollers::http::http_parser;
namespace hpack = hp::hpack;
using Fields = std::vector<std::pair<std::string, std::string>>;

// The fields as a list of literals, without a trip through the coder.
inline std::shared_ptr<hpack::IHeader> Listed(const Fields& fields) {
  hpack::Codings codings;
  hpack::Fields list;
  for (const auto& [n, v] : fields) {
    auto f = hpack::LiteralField::Create(n, v, hpack::FieldKind::kWithoutIndexing);
    // The list holds plain pointers to the fields that the codings own, so the pointer is taken
    // before the move empties f.
    list.push_back(f.get());
    codings.push_back(std::move(f));
  }
  return hpack::Header::Create(std::move(codings), std::move(list));
}

// A block as the module's encoder writes it and its decoder reads it back.
inline std::shared_ptr<hpack::IHeader> Decoded(const Fields& fields) {
  auto built = Listed(fields);
  auto encoder = hpack::Encoder::Create(4096, hpack::Encoder::kModeIndexing);
  traffic_processing::helpers::Buffer block;
  built->Encode(*encoder, block);
  auto decoder = hpack::Decoder::Create(4096);
  return decoder->Decode(hpack::Bytes(block.data(), block.size()));
}

inline Fields List(const hpack::IHeader& h) {
  Fields out;
  for (std::size_t i = 0; i < h.GetFieldCount(); ++i) {
    std::string_view n;
    std::string_view v;
    h.GetFieldByIndex(i, n, v);
    // Copies the views, so the result stays valid after the header is edited or destroyed.
    out.emplace_back(std::string(n), std::string(v));
  }
  return out;
}

inline std::string Text(const traffic_processing::helpers::Buffer& b) {
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

inline std::shared_ptr<hp::IRequestHeader> ParseRequest(std::string_view text) {
  auto parser = hp::Http1HeaderParser::CreateForRequest();
  return hp::RequestHeader::Create(parser->Parse(text));
}

inline std::shared_ptr<hp::IResponseHeader> ParseResponse(std::string_view text) {
  auto parser = hp::Http1HeaderParser::CreateForResponse();
  return hp::ResponseHeader::Create(parser->Parse(text));
}

}  // namespace header_test
