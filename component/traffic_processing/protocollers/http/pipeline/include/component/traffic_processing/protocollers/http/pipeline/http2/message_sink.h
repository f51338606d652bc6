#pragma once
// Where a data session delivers one HTTP/2 message (its head, its body in pieces, a
// replacement, or the order to send the raw received bytes), turned into frames on one stream
// output: HEADERS through the message's header sender, DATA for the body, trailers as a final
// HEADERS, END_STREAM on the last frame. The message's session gives the sink the raw payload
// before every data-session call (SetData) and the trailers when they arrive, and commits
// through ICommitable at the end of each call.
#include <cstdint>
#include <memory>

#include "component/traffic_processing/protocollers/http/http_parser/http2/hpack_header.h"
#include "component/traffic_processing/protocollers/http/message_header.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/commitable.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/data_accumulator.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/message_sink.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/header_sender.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/in_place.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/stream_source_output.h"
#include "component/uvo/trace/tracer.h"

namespace traffic_processing::protocollers::http::pipeline {

// H is IRequestMessageHeader or IResponseMessageHeader.
template <class H>
class IHttp2MessageSink : public IMessageSink<H>, public ICommitable {
 public:
  // The raw, undecoded payload just received (the caller's memory, valid for the call).
  virtual void SetData(const std::uint8_t* begin, const std::uint8_t* end) = 0;
  // The trailer section that ends the message; sent after the last body byte.
  virtual void SetTrailers(std::shared_ptr<http_parser::hpack::IHeader> trailers) = 0;
};

using IHttp2RequestMessageSink = IHttp2MessageSink<IRequestMessageHeader>;
using IHttp2ResponseMessageSink = IHttp2MessageSink<IResponseMessageHeader>;

template <class H>
class BaseHttp2MessageSink : public IHttp2MessageSink<H>, protected uvo::WeakTracerProvider {
 public:
  BaseHttp2MessageSink(const BaseHttp2MessageSink&) = delete;
  BaseHttp2MessageSink& operator=(const BaseHttp2MessageSink&) = delete;

  bool IsDataSent() override { return data_sent_ != 0; }
  void Flush() override { output_.Flush(); }

 protected:
  // `secure`: the connection is decrypted TLS, which decides a replacement request's
  // ":scheme". The output outlives the sink.
  BaseHttp2MessageSink(uvo::ITracer* tracer, IStreamSourceOutput& output, bool secure) noexcept
      : uvo::WeakTracerProvider(tracer), output_(output), secure_(secure) {}

  // Sends a replacement message whole, converted from the filter's header object.
  void SendReplacement(H* header, const std::uint8_t* body_begin, const std::uint8_t* body_end, bool end_stream);

  IStreamSourceOutput& output_;
  std::uint8_t secure_;
  std::uint8_t data_sent_ = 0;
};

template <class H>
class Http2MessageSink final : public BaseHttp2MessageSink<H> {
  struct Key {};

 public:
  // `sender` sends the head with the first write; the output outlives the sink.
  static std::unique_ptr<Http2MessageSink> Create(uvo::ITracer* tracer, IStreamSourceOutput& output,
                                                  InPlacePtr<IHeaderSender> sender, bool secure);
  // The same, made in `room`.
  static InPlacePtr<Http2MessageSink> Create(Room<Http2MessageSink>& room, uvo::ITracer* tracer,
                                             IStreamSourceOutput& output, InPlacePtr<IHeaderSender> sender,
                                             bool secure);

  Http2MessageSink(Key, uvo::ITracer* tracer, IStreamSourceOutput& output, InPlacePtr<IHeaderSender> sender,
                   bool secure) noexcept
      : BaseHttp2MessageSink<H>(tracer, output, secure), header_sender_(std::move(sender)) {}

  // Also true once a head that waited in the output for stream-id order has gone out since.
  bool IsDataSent() override;
  void SwitchToOriginalDataOutput() override;
  void WriteData(const std::uint8_t* begin, const std::uint8_t* end, bool modified, bool last) override;
  void WriteMessage(H* header, const std::uint8_t* body_begin, const std::uint8_t* body_end) override;
  void SetData(const std::uint8_t* begin, const std::uint8_t* end) override { accumulator_.SetData(begin, end); }
  void SetTrailers(std::shared_ptr<http_parser::hpack::IHeader> trailers) override { trailers_ = std::move(trailers); }
  void Commit() override { accumulator_.Commit(); }

  bool original_output() const noexcept { return original_output_ != 0; }
  const DataAccumulator& accumulator() const noexcept { return accumulator_; }

 private:
  // The body ends with this write: the trailers, when there are any, carry END_STREAM.
  void SendEnd(const DataRange& range);

  InPlacePtr<IHeaderSender> header_sender_;  // until the head is handed over
  DataAccumulator accumulator_;                   // the raw payload, for the original output
  std::uint8_t original_output_ = 0;
  std::shared_ptr<http_parser::hpack::IHeader> trailers_;
};

// The message senders: a replacement (or a filter's own answer) converted from a header
// object and sent whole, HEADERS and then the body as DATA. END_STREAM goes on the last frame
// when `end_stream`. Answer whether the HEADERS went out now.
bool SendRequestMessage(IStreamSourceOutput& output, IRequestMessageHeader* header, const std::uint8_t* body_begin,
                        const std::uint8_t* body_end, bool secure, bool end_stream);
bool SendResponseMessage(IStreamSourceOutput& output, IResponseMessageHeader* header, const std::uint8_t* body_begin,
                         const std::uint8_t* body_end, bool end_stream);

using Http2RequestMessageSink = Http2MessageSink<IRequestMessageHeader>;
using Http2ResponseMessageSink = Http2MessageSink<IResponseMessageHeader>;

extern template class BaseHttp2MessageSink<IRequestMessageHeader>;
extern template class BaseHttp2MessageSink<IResponseMessageHeader>;
extern template class Http2MessageSink<IRequestMessageHeader>;
extern template class Http2MessageSink<IResponseMessageHeader>;

}  // namespace traffic_processing::protocollers::http::pipeline
