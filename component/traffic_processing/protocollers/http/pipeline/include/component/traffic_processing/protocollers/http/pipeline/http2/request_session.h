#pragma once
// The request side of one HTTP/2 exchange: it owns the data session that runs the request
// filters, feeds it the request's DATA payloads and trailers, remembers whether the request
// has ended, and resumes it when a filter lets a held request go. It also makes the object
// through which a filter's asynchronous answer reaches the processor.
#include <cstdint>
#include <memory>

#include "component/traffic_processing/protocollers/http/http_parser/http1/message_assembler.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/hpack_header.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/http2_header.h"
#include "component/traffic_processing/protocollers/http/message.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/async_response_sender.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/data_session_interface.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/data_session_settings.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/exchange_context.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/in_place.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/message_sink.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/received_length.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/session.h"
#include "component/uvo/rtl/object.h"
#include "component/uvo/trace/tracer.h"

namespace traffic_processing::protocollers::http::pipeline {

// Owned by the exchange's session. Operations throw; HTTP/2 protocol failures are StreamError.
class IHttp2RequestSession {
 public:
  // The payload of one DATA frame from the client.
  virtual void ProcessData(const std::uint8_t* begin, const std::uint8_t* end, bool end_stream) = 0;
  // A HEADERS block after the head: the trailers, which must end the stream.
  virtual void OnTrailers(std::shared_ptr<http_parser::hpack::IHeader> trailers, bool end_stream) = 0;
  // The client's direction of the connection ended before the request did.
  virtual void Terminate() = 0;
  // Shuts down every asynchronous controller of the request's filters.
  virtual void CancelAwaits() = 0;
  virtual bool IsEnded() = 0;
  virtual ~IHttp2RequestSession() = default;
};

// How a filter's later answer (ResponseAsync) reaches the processor: it names its stream. It
// is cut off when its request session goes; from then on it reaches nothing. Called under the
// connection's mutex.
class Http2AsyncResponseSenderInternal : public uvo::object::Ifaces<IAsyncResponseSenderInternal> {
 public:
  // One reference for the caller; counts in the module's live objects. The processor is not
  // referenced: the request session cuts the sender off before the processor can go.
  static uvo::ref_ptr<Http2AsyncResponseSenderInternal> Create(std::uint32_t stream_id,
                                                               IHttp2AsyncResponseSenderInternal* processor);

  void Send(IResponseMessage* response) noexcept override { Deliver(response); }
  // The processor's answer, or eInvalidState once cut off.
  uvo::result_t Deliver(IResponseMessage* response) noexcept;
  void CutOff() noexcept { processor_ = nullptr; }

 protected:
  Http2AsyncResponseSenderInternal(std::uint32_t stream_id, IHttp2AsyncResponseSenderInternal* processor) noexcept
      : stream_id_(stream_id), processor_(processor) {}
  ~Http2AsyncResponseSenderInternal() = default;

 private:
  std::uint32_t stream_id_;
  IHttp2AsyncResponseSenderInternal* processor_;
};

class Http2RequestSession final : public IHttp2RequestSession,
                                  public IResumableSession,
                                  private uvo::WeakTracerProvider {
  struct Key {};

 public:
  // Everything given outlives the session. `ended`: no DATA may follow (END_STREAM on the
  // HEADERS, a CONNECT, a pushed request); `end_stream`: the client said so with END_STREAM.
  // `pushed`: the promised request of a PUSH_PROMISE, which gets its empty last run at once.
  // `codings` is the request's content coding state, which its header sender reads. `head`:
  // the head over `request` that the header sender holds, which the data session shares (made
  // here when there is none).
  static std::unique_ptr<Http2RequestSession> Create(uvo::ITracer* tracer, std::uint32_t stream_id,
                                                     const DataSessionSettings* settings,
                                                     const Http2SessionContext* context, ExchangeContext* exchange,
                                                     IHttp2RequestMessageSink* sink,
                                                     std::shared_ptr<http_parser::hpack::IHeader> request, bool ended,
                                                     bool end_stream, bool pushed,
                                                     std::shared_ptr<http_parser::ContentCodingState> codings,
                                                     std::shared_ptr<http_parser::IHttp2Header> head = nullptr);
  // The same, made in `room`.
  static InPlacePtr<Http2RequestSession> Create(Room<Http2RequestSession>& room, uvo::ITracer* tracer,
                                                std::uint32_t stream_id, const DataSessionSettings* settings,
                                                const Http2SessionContext* context, ExchangeContext* exchange,
                                                IHttp2RequestMessageSink* sink,
                                                std::shared_ptr<http_parser::hpack::IHeader> request, bool ended,
                                                bool end_stream, bool pushed,
                                                std::shared_ptr<http_parser::ContentCodingState> codings,
                                                std::shared_ptr<http_parser::IHttp2Header> head);

  Http2RequestSession(Key, uvo::ITracer* tracer, std::uint32_t stream_id, const DataSessionSettings* settings,
                      const Http2SessionContext* context, ExchangeContext* exchange, IHttp2RequestMessageSink* sink,
                      bool ended, bool end_stream);
  Http2RequestSession(const Http2RequestSession&) = delete;
  Http2RequestSession& operator=(const Http2RequestSession&) = delete;
  ~Http2RequestSession() override;

  void ProcessData(const std::uint8_t* begin, const std::uint8_t* end, bool end_stream) override;
  void OnTrailers(std::shared_ptr<http_parser::hpack::IHeader> trailers, bool end_stream) override;
  void Terminate() override;
  void CancelAwaits() override;
  bool IsEnded() override { return ended_ != 0; }

  // The data session's last await ended. Nothing of the session is touched after the call
  // into the processor, which may end the stream.
  void Resume() override;
  bool IsHeld() override { return false; }

  Http2AsyncResponseSenderInternal* async_sender() const noexcept { return async_sender_.get(); }

 private:
  void Start(std::shared_ptr<http_parser::hpack::IHeader> request, bool pushed,
             std::shared_ptr<http_parser::ContentCodingState> codings, std::shared_ptr<http_parser::IHttp2Header> head);
  // A frame on a request that has ended.
  [[noreturn]] void ThrowEnded(std::int32_t line) const;

  std::uint32_t stream_id_;
  const DataSessionSettings* settings_;
  const Http2SessionContext* context_;
  ExchangeContext* exchange_;
  IHttp2RequestMessageSink* sink_;
  uvo::ref_ptr<Http2AsyncResponseSenderInternal> async_sender_;
  std::uint8_t ended_;
  std::uint8_t end_stream_;  // the end came with the client's END_STREAM
  ReceivedLength length_;
  // Null when the request needed none (a request without a body that a filter answered,
  // blocked or let go alone).
  std::unique_ptr<IDataSession> data_session_;
};

// The request side of stream 1 after an h2c upgrade: the request went over HTTP/1.
class NullHttp2RequestSession final : public IHttp2RequestSession {
 public:
  void ProcessData(const std::uint8_t*, const std::uint8_t*, bool) override {}
  void OnTrailers(std::shared_ptr<http_parser::hpack::IHeader>, bool) override {}
  void Terminate() override {}
  void CancelAwaits() override {}
  bool IsEnded() override { return true; }
};

}  // namespace traffic_processing::protocollers::http::pipeline
