/*
 * Lets a list of header fields be encoded through the same coder interface as a full HTTP/2 head,
 * so that a sender can treat both alike.
 */
#include "component/traffic_processing/protocollers/http/pipeline/http2/header_block.h"

namespace traffic_processing::protocollers::http::pipeline {
namespace {

namespace hpack = http_parser::hpack;

class TrailersCoder final : public hpack::IHeaderCoder {
 public:
  explicit TrailersCoder(std::shared_ptr<hpack::IHeader> fields) noexcept : fields_(std::move(fields)) {}

  // The encoder and the buffer belong to the caller; this object shares ownership of the fields
  // and adds nothing to them.
  void Encode(hpack::IEncoder& encoder, helpers::Buffer& out) const override { fields_->EncodeMessage(encoder, out); }

 private:
  std::shared_ptr<hpack::IHeader> fields_;
};

}  // namespace

Http2HeaderBlock::Http2HeaderBlock(std::shared_ptr<http_parser::IHttp2Header> head) noexcept
    : coder_(std::move(head)) {}

Http2HeaderBlock Http2HeaderBlock::FieldList(std::shared_ptr<hpack::IHeader> fields) {
  return Http2HeaderBlock(std::make_shared<const TrailersCoder>(std::move(fields)));
}

}  // namespace traffic_processing::protocollers::http::pipeline
