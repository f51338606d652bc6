#pragma once
// The collection of one header block, split over a HEADERS or PUSH_PROMISE frame and any
// number of CONTINUATION frames, its decoding with the sending peer's HPACK decoder and its
// delivery to the stream manager. Each peer's blocks reach its decoder whole and in the order
// it sent them (RFC 9113 section 4.3).
#include <cstddef>
#include <cstdint>
#include <memory>

#include "component/traffic_processing/helpers/buffer.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/frame_builder.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/header_coder.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/hpack_header.h"

namespace traffic_processing::protocollers::http::pipeline {

class StreamManager;

class IHeadersCarrierProcessor {
 public:
  // The stream of the frames that carry the block, which its CONTINUATION frames must name
  // (for a PUSH_PROMISE the associated stream).
  virtual std::uint32_t GetStreamId() const = 0;
  // One fragment; the block is decoded and delivered with the one that ends it.
  virtual void AddFragment(const std::uint8_t* begin, const std::uint8_t* end, bool end_headers) = 0;
  virtual ~IHeadersCarrierProcessor() = default;

 protected:
  virtual void OnHeaderBlock(std::shared_ptr<http_parser::hpack::IHeader> fields) = 0;
};

class HeadersCarrierProcessor : public IHeadersCarrierProcessor {
 public:
  // A header block with its CONTINUATION frames, encoded (rule: every buffer a peer can grow
  // is bounded); beyond it the connection ends with ENHANCE_YOUR_CALM.
  static constexpr std::size_t kMaxHeaderBlockSize = 1u << 20;

  std::uint32_t GetStreamId() const override { return stream_id_; }
  void AddFragment(const std::uint8_t* begin, const std::uint8_t* end, bool end_headers) override;

 protected:
  HeadersCarrierProcessor(StreamManager& manager, std::uint32_t stream_id,
                          http_parser::hpack::IDecoder& decoder) noexcept
      : manager_(manager), stream_id_(stream_id), decoder_(decoder) {}

  StreamManager& manager_;

 private:
  // Any failure of the decoder is a connection error COMPRESSION_ERROR: the two ends' tables
  // may differ from here on (RFC 9113 section 4.3).
  void Decode(const std::uint8_t* begin, const std::uint8_t* end);

  std::uint32_t stream_id_;
  http_parser::hpack::IDecoder& decoder_;
  helpers::Buffer collected_;
};

class HeadersProcessor final : public HeadersCarrierProcessor {
 public:
  static std::unique_ptr<IHeadersCarrierProcessor> Create(std::uint32_t stream_id, StreamManager& manager,
                                                          http_parser::hpack::IDecoder& decoder,
                                                          const http_parser::HeadersPriority& priority,
                                                          std::uint32_t direction, bool end_stream);

  HeadersProcessor(std::uint32_t stream_id, StreamManager& manager, http_parser::hpack::IDecoder& decoder,
                   const http_parser::HeadersPriority& priority, std::uint32_t direction, bool end_stream) noexcept
      : HeadersCarrierProcessor(manager, stream_id, decoder),
        direction_(direction),
        priority_(priority),
        end_stream_(end_stream) {}

 private:
  void OnHeaderBlock(std::shared_ptr<http_parser::hpack::IHeader> fields) override;

  std::uint32_t direction_;
  http_parser::HeadersPriority priority_;
  bool end_stream_;
};

class PushPromiseProcessor final : public HeadersCarrierProcessor {
 public:
  static std::unique_ptr<IHeadersCarrierProcessor> Create(std::uint32_t associated_stream_id,
                                                          std::uint32_t promised_stream_id, StreamManager& manager,
                                                          http_parser::hpack::IDecoder& decoder);

  PushPromiseProcessor(std::uint32_t associated_stream_id, std::uint32_t promised_stream_id, StreamManager& manager,
                       http_parser::hpack::IDecoder& decoder) noexcept
      : HeadersCarrierProcessor(manager, associated_stream_id, decoder), promised_stream_id_(promised_stream_id) {}

  std::uint32_t promised_stream_id() const noexcept { return promised_stream_id_; }

 private:
  void OnHeaderBlock(std::shared_ptr<http_parser::hpack::IHeader> fields) override;

  std::uint32_t promised_stream_id_;
};

}  // namespace traffic_processing::protocollers::http::pipeline
