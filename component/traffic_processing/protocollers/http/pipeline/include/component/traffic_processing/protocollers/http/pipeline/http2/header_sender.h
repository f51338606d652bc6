#pragma once
// The head of one HTTP/2 message, sent once, when its message sink is first told to write:
// HEADERS on the message's stream, or a PUSH_PROMISE for a pushed request. The fields that
// describe the body are fixed first, since the filters may have decoded and resized it.
#include <cstdint>
#include <memory>
#include <optional>

#include "component/traffic_processing/protocollers/http/http_parser/http1/message_assembler.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/http2_header.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/stream_source_output.h"

namespace traffic_processing::protocollers::http::pipeline {

class IHeaderSender {
 public:
  // `original_output`: the raw received body follows, so the head goes as it is. `end_stream`:
  // the head ends the stream. `body_length`: the whole body's length, when it is known now.
  // True when the head went out now.
  virtual bool Send(bool original_output, bool end_stream, std::optional<std::uint64_t> body_length) = 0;
  virtual ~IHeaderSender() = default;
};

class HeadersSender final : public IHeaderSender {
 public:
  // `header` is shared with the data session's header object, so the filters' edits are
  // what goes out; `codings` is what the data session's decoding did to the body (none: the
  // body was not decoded). The output outlives the sender.
  HeadersSender(IStreamSourceOutput& output, std::shared_ptr<http_parser::IHttp2Header> header,
                std::shared_ptr<const http_parser::ContentCodingState> codings) noexcept
      : output_(output), header_(std::move(header)), codings_(std::move(codings)) {}

  bool Send(bool original_output, bool end_stream, std::optional<std::uint64_t> body_length) override;

 private:
  IStreamSourceOutput& output_;
  std::shared_ptr<http_parser::IHttp2Header> header_;
  std::shared_ptr<const http_parser::ContentCodingState> codings_;
};

class PushPromiseSender final : public IHeaderSender {
 public:
  // `output` is the promised stream's output toward the client; `header` the promised request.
  PushPromiseSender(IStreamSourceOutput& output, std::uint32_t associated_stream_id,
                    std::shared_ptr<http_parser::IHttp2Header> header) noexcept
      : output_(output), associated_stream_id_(associated_stream_id), header_(std::move(header)) {}

  // The promise is made whatever the arguments; a pushed request always counts as sent.
  bool Send(bool original_output, bool end_stream, std::optional<std::uint64_t> body_length) override;

 private:
  IStreamSourceOutput& output_;
  std::uint32_t associated_stream_id_;
  std::shared_ptr<http_parser::IHttp2Header> header_;
};

}  // namespace traffic_processing::protocollers::http::pipeline
