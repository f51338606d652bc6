/*
 * Writes the head of a CONNECT exchange on an HTTP/2 stream and keeps body data out of it. A
 * normal head goes out through WriteData, once; a head supplied in its place goes out through
 * WriteMessage, which also decides whether the stream ends. Body bytes or trailers that reach the
 * sink raise a stream error with PROTOCOL_ERROR.
 */
#include "component/traffic_processing/protocollers/http/pipeline/http2/connect_message_sink.h"

#include <type_traits>

#include "component/traffic_processing/protocollers/http/http_parser/http2/errors.h"
#include "component/traffic_processing/protocollers/http/response_message_header_wrapper.h"

namespace traffic_processing::protocollers::http::pipeline {
namespace {

namespace hp = http_parser;

constexpr const char* kFile =
    "component/traffic_processing/protocollers/http/pipeline/source/http2/connect_message_sink";
constexpr std::int32_t kLineBodyWritten = 26;
constexpr std::int32_t kLineBodyReceived = 47;
constexpr std::int32_t kLineTrailers = 54;
constexpr std::uint16_t kTunnelStatus = 200;

}  // namespace

template <class H>
std::unique_ptr<ConnectHttp2MessageSink<H>> ConnectHttp2MessageSink<H>::Create(
    uvo::ITracer* tracer, IStreamSourceOutput& output, bool secure, std::uint32_t stream_id,
    std::shared_ptr<hp::hpack::IHeader> fields, ExchangeContext* exchange) {
  return std::make_unique<ConnectHttp2MessageSink>(Key{}, tracer, output, secure, stream_id,
                                                   Http2HeaderBlock::ReceivedHead(std::move(fields)), exchange);
}

template <class H>
void ConnectHttp2MessageSink<H>::WriteData(const std::uint8_t* begin, const std::uint8_t* end, bool, bool) {
  // Tested before data_sent_, so body bytes are an error even after the head has gone. An empty
  // write is the normal way to get the head sent.
  if (begin != end) throw StreamError(kFile, kLineBodyWritten, stream_id_, hp::kProtocolError);
  // Sent or held for stream-id order, the head is on its way: later writes add nothing.
  if (this->data_sent_) return;
  this->data_sent_ = 1;
  // The false leaves the stream open, as a tunnel needs.
  this->output_.SendHeaders(head_, false);
}

template <class H>
void ConnectHttp2MessageSink<H>::WriteMessage(H* header, const std::uint8_t* body_begin, const std::uint8_t* body_end) {
  bool end_stream = false;
  if constexpr (std::is_same_v<H, IResponseMessageHeader>) {
    // The client was told there is no tunnel (RFC 9110 section 9.3.6): the stream must not
    // become one, and the answer ends it as any response.
    if (header && wrapper::GetStatusLine(*header).code != kTunnelStatus) {
      end_stream = true;
      if (exchange_ && exchange_->state == kExchangeTunnel) exchange_->state = kExchangeNormal;
    }
  }
  // Keeps a later empty WriteData from sending the original head after the replacement.
  this->data_sent_ = 1;
  this->SendReplacement(header, body_begin, body_end, end_stream);
}

template <class H>
void ConnectHttp2MessageSink<H>::SetData(const std::uint8_t* begin, const std::uint8_t* end) {
  // An empty range is accepted, so a caller may report that there is no data.
  if (begin != end) throw StreamError(kFile, kLineBodyReceived, stream_id_, hp::kProtocolError);
}

template <class H>
void ConnectHttp2MessageSink<H>::SetTrailers(std::shared_ptr<hp::hpack::IHeader>) {
  throw StreamError(kFile, kLineTrailers, stream_id_, hp::kProtocolError);
}

// The member templates are defined in this source file, so a sink for another header type needs
// its own instantiation here to link.
template class ConnectHttp2MessageSink<IRequestMessageHeader>;
template class ConnectHttp2MessageSink<IResponseMessageHeader>;

}  // namespace traffic_processing::protocollers::http::pipeline
