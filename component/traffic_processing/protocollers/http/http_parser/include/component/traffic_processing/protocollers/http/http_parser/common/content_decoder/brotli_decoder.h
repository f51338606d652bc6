#pragma once
// The br coding (RFC 7932) through Brotli's streaming decoder.
#include <brotli/decode.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "component/traffic_processing/helpers/buffer.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/content_decoder/content_decoder.h"

namespace traffic_processing::protocollers::http::http_parser {

class BrotliDecoder final : public IContentDecoder {
 public:
  explicit BrotliDecoder(DecoderLimits limits);
  BrotliDecoder(const BrotliDecoder&) = delete;
  BrotliDecoder& operator=(const BrotliDecoder&) = delete;

  // Input after the end of the Brotli stream is ignored.
  void Decode(std::string_view& range) override;

 private:
  DecoderLimits limits_;
  std::shared_ptr<BrotliDecoderState> state_;
  helpers::Buffer out_;
  std::size_t total_out_ = 0;  // produced by earlier calls
};

}  // namespace traffic_processing::protocollers::http::http_parser
