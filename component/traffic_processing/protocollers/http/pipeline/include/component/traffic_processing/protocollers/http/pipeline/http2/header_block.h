#pragma once
// What a HEADERS or PUSH_PROMISE frame of the module carries: the head of a message or the
// trailer section that ends one. Either is encoded as an HTTP/2 message, so a
// connection-specific field (RFC 9113 section 8.2.2) never reaches the wire, whether it was
// received, converted from HTTP/1 or added by a filter. A bare field list does not convert to
// a block: its own Encode writes every field as it stands.
#include <memory>

#include "component/traffic_processing/protocollers/http/http_parser/http2/header_coder.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/hpack_header.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/http2_header.h"

namespace traffic_processing::protocollers::http::pipeline {

class Http2HeaderBlock {
 public:
  Http2HeaderBlock() noexcept = default;
  // A message head, shared with whoever edits it until it is encoded.
  Http2HeaderBlock(std::shared_ptr<http_parser::IHttp2Header> head) noexcept;  // implicit: every head is a block
  // A trailer section, which has no start line to make a head of.
  static Http2HeaderBlock Trailers(std::shared_ptr<http_parser::hpack::IHeader> fields) {
    return FieldList(std::move(fields));
  }
  // A head sent as the field list it arrived in, with the edits made to that list since.
  static Http2HeaderBlock ReceivedHead(std::shared_ptr<http_parser::hpack::IHeader> fields) {
    return FieldList(std::move(fields));
  }

  explicit operator bool() const noexcept { return coder_ != nullptr; }
  const http_parser::hpack::IHeaderCoder& coder() const noexcept { return *coder_; }
  void reset() noexcept { coder_.reset(); }

 private:
  explicit Http2HeaderBlock(std::shared_ptr<const http_parser::hpack::IHeaderCoder> coder) noexcept
      : coder_(std::move(coder)) {}
  static Http2HeaderBlock FieldList(std::shared_ptr<http_parser::hpack::IHeader> fields);

  std::shared_ptr<const http_parser::hpack::IHeaderCoder> coder_;
};

}  // namespace traffic_processing::protocollers::http::pipeline
