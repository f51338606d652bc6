/*
 * Declares a decoder that keeps one Zstandard context for its whole life, so a frame may be split
 * over several chunks.
 */
#pragma once
// The zstd coding (RFC 8878) through Zstandard's streaming decompression. Frames may follow
// each other.
#include <zstd.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "component/traffic_processing/helpers/buffer.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/content_decoder/content_decoder.h"

namespace traffic_processing::protocollers::http::http_parser {

class ZstdDecoder final : public IContentDecoder {
 public:
  explicit ZstdDecoder(DecoderLimits limits);
  // Not copyable: context_ is a raw pointer, and two decoders sharing one context would mix their
  // streams.
  ZstdDecoder(const ZstdDecoder&) = delete;
  ZstdDecoder& operator=(const ZstdDecoder&) = delete;
  ~ZstdDecoder() override;

  void Decode(std::string_view& range) override;

 private:
  DecoderLimits limits_;
  ZSTD_DCtx* context_;
  helpers::Buffer out_;
};

}  // namespace traffic_processing::protocollers::http::http_parser
