#pragma once
// The response side of one HTTP/2 exchange: it owns the data session that runs the response
// filters, feeds it the response's DATA payloads and trailers, and resumes it when a filter
// lets a held response go. Its null twin swallows a response that a filter's answer replaced.
#include <cstdint>
#include <memory>

#include "component/traffic_processing/protocollers/http/http_parser/http1/message_assembler.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/hpack_header.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/http2_header.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/data_session_interface.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/data_session_settings.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/exchange_context.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/in_place.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/message_sink.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/received_length.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/session.h"
#include "component/uvo/trace/tracer.h"

namespace traffic_processing::protocollers::http::pipeline {

// Owned by the exchange's session. Operations throw; HTTP/2 protocol failures are StreamError.
class IHttp2ResponseSession {
 public:
  // The payload of one DATA frame from the server.
  virtual void ProcessData(const std::uint8_t* begin, const std::uint8_t* end, bool end_stream) = 0;
  // A HEADERS block after the head: the trailers, which must end the stream.
  virtual void OnTrailers(std::shared_ptr<http_parser::hpack::IHeader> trailers, bool end_stream) = 0;
  // The server's direction of the connection ended before the response did.
  virtual void Terminate() = 0;
  virtual bool IsEnded() = 0;
  virtual ~IHttp2ResponseSession() = default;
};

class Http2ResponseSession final : public IHttp2ResponseSession,
                                   public IResumableSession,
                                   private uvo::WeakTracerProvider {
  struct Key {};

 public:
  // Everything given outlives the session. `response` is the final head, checked and with a
  // valid status. `ended`: no DATA may follow (END_STREAM on the HEADERS, or a CONNECT
  // answered with 200); `end_stream`: the server said so with END_STREAM. `codings` is the
  // response's content coding state, which its header sender reads. `head`: the head over
  // `response` that the header sender holds, which the data session shares (made here when
  // there is none).
  static std::unique_ptr<Http2ResponseSession> Create(uvo::ITracer* tracer, std::uint32_t stream_id,
                                                      const DataSessionSettings* settings,
                                                      const Http2SessionContext* context, ExchangeContext* exchange,
                                                      IHttp2ResponseMessageSink* sink,
                                                      std::shared_ptr<http_parser::hpack::IHeader> response, bool ended,
                                                      bool end_stream,
                                                      std::shared_ptr<http_parser::ContentCodingState> codings,
                                                      std::shared_ptr<http_parser::IHttp2Header> head = nullptr);
  // The same, made in `room`, for a head whose `status` was read and checked.
  static InPlacePtr<Http2ResponseSession> Create(Room<Http2ResponseSession>& room, uvo::ITracer* tracer,
                                                 std::uint32_t stream_id, const DataSessionSettings* settings,
                                                 const Http2SessionContext* context, ExchangeContext* exchange,
                                                 IHttp2ResponseMessageSink* sink,
                                                 std::shared_ptr<http_parser::hpack::IHeader> response, bool ended,
                                                 bool end_stream, std::uint32_t status,
                                                 std::shared_ptr<http_parser::ContentCodingState> codings,
                                                 std::shared_ptr<http_parser::IHttp2Header> head);

  Http2ResponseSession(Key, uvo::ITracer* tracer, std::uint32_t stream_id, const DataSessionSettings* settings,
                       const Http2SessionContext* context, ExchangeContext* exchange, IHttp2ResponseMessageSink* sink,
                       bool ended, bool end_stream) noexcept;
  Http2ResponseSession(const Http2ResponseSession&) = delete;
  Http2ResponseSession& operator=(const Http2ResponseSession&) = delete;
  ~Http2ResponseSession() override;

  void ProcessData(const std::uint8_t* begin, const std::uint8_t* end, bool end_stream) override;
  void OnTrailers(std::shared_ptr<http_parser::hpack::IHeader> trailers, bool end_stream) override;
  void Terminate() override;
  bool IsEnded() override { return ended_ != 0; }

  // The data session's last await ended: what it held goes out first, then the stream re-reads
  // the exchange, so that a released 200 to a CONNECT is seen sent. Nothing of the session is
  // touched after the call into the processor, which may end the stream.
  void Resume() override;
  bool IsHeld() override { return false; }

 private:
  void Start(std::shared_ptr<http_parser::hpack::IHeader> response, std::uint64_t status,
             std::shared_ptr<http_parser::ContentCodingState> codings,
             std::shared_ptr<http_parser::IHttp2Header> head);
  void Deliver(const std::uint8_t* begin, const std::uint8_t* end, bool last);
  [[noreturn]] void ThrowEnded(std::int32_t line) const;

  std::uint32_t stream_id_;
  const DataSessionSettings* settings_;
  const Http2SessionContext* context_;
  IHttp2ResponseMessageSink* sink_;
  ExchangeContext* exchange_;
  std::uint8_t ended_;
  std::uint8_t end_stream_;  // the end came with the server's END_STREAM
  ReceivedLength length_;
  std::unique_ptr<IDataSession> data_session_;
};

// Swallows the server's response when a filter's answer took its place, until END_STREAM.
class NullHttp2ResponseSession final : public IHttp2ResponseSession {
 public:
  NullHttp2ResponseSession(std::uint32_t stream_id, bool ended) noexcept : stream_id_(stream_id), ended_(ended) {}

  void ProcessData(const std::uint8_t* begin, const std::uint8_t* end, bool end_stream) override;
  void OnTrailers(std::shared_ptr<http_parser::hpack::IHeader> trailers, bool end_stream) override;
  void Terminate() override {}
  bool IsEnded() override { return ended_ != 0; }

 private:
  std::uint32_t stream_id_;
  std::uint8_t ended_;
};

}  // namespace traffic_processing::protocollers::http::pipeline
