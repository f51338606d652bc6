#pragma once
// The sink of a CONNECT request over HTTP/2 and of the 200 that answers it: heads without a
// body (RFC 9113 section 8.5). The filters see and may replace the head; it goes out without
// END_STREAM, since the stream carries the tunnel once the exchange switches. Anything that
// would give the message a body or trailers resets the stream.
#include <cstdint>
#include <memory>

#include "component/traffic_processing/protocollers/http/http_parser/http2/hpack_header.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/exchange_context.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/header_block.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/message_sink.h"

namespace traffic_processing::protocollers::http::pipeline {

template <class H>
class ConnectHttp2MessageSink final : public BaseHttp2MessageSink<H> {
  struct Key {};

 public:
  // `fields` is the head as it arrived, shared with the data session's header object, so that
  // the filters' edits are what goes out. `exchange`, for the answer's sink, is the exchange
  // that a replacement other than a 200 turns back into an ordinary one. The output and the
  // exchange outlive the sink.
  static std::unique_ptr<ConnectHttp2MessageSink> Create(uvo::ITracer* tracer, IStreamSourceOutput& output,
                                                         bool secure, std::uint32_t stream_id,
                                                         std::shared_ptr<http_parser::hpack::IHeader> fields,
                                                         ExchangeContext* exchange = nullptr);

  ConnectHttp2MessageSink(Key, uvo::ITracer* tracer, IStreamSourceOutput& output, bool secure,
                          std::uint32_t stream_id, Http2HeaderBlock head, ExchangeContext* exchange) noexcept
      : BaseHttp2MessageSink<H>(tracer, output, secure),
        stream_id_(stream_id),
        head_(std::move(head)),
        exchange_(exchange) {}

  void SwitchToOriginalDataOutput() override {}
  // Body bytes are a stream error PROTOCOL_ERROR. An empty write sends the head, once: a
  // second HEADERS would be malformed, and while the first waits it would end the stream as
  // trailers.
  void WriteData(const std::uint8_t* begin, const std::uint8_t* end, bool modified, bool last) override;
  // The replacement head, and any body as DATA, all without END_STREAM; but an answer other
  // than a 200 opens no tunnel: it goes as a whole response, ending the stream.
  void WriteMessage(H* header, const std::uint8_t* body_begin, const std::uint8_t* body_end) override;
  // An empty range is the empty run of the head; received body bytes are a stream error.
  void SetData(const std::uint8_t* begin, const std::uint8_t* end) override;
  // Always a stream error.
  void SetTrailers(std::shared_ptr<http_parser::hpack::IHeader> trailers) override;
  void Commit() override {}

 private:
  std::uint32_t stream_id_;
  Http2HeaderBlock head_;
  ExchangeContext* exchange_;
};

using ConnectHttp2RequestMessageSink = ConnectHttp2MessageSink<IRequestMessageHeader>;
using ConnectHttp2ResponseMessageSink = ConnectHttp2MessageSink<IResponseMessageHeader>;

extern template class ConnectHttp2MessageSink<IRequestMessageHeader>;
extern template class ConnectHttp2MessageSink<IResponseMessageHeader>;

}  // namespace traffic_processing::protocollers::http::pipeline
