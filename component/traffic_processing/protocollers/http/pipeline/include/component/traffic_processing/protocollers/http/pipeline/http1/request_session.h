#pragma once
// One HTTP/1 request from its head to its last body byte: the session undoes the body's
// transfer coding, runs the request filters through its data session and writes what they let
// through to the server through its sink. It owns the exchange record that the response side
// reads, and the processor's side of a filter's later answer (Http1AsyncResponseSenderInternal).
#include <cstdint>
#include <memory>
#include <optional>

#include "component/traffic_processing/protocollers/common/internal_url.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/request_header.h"
#include "component/traffic_processing/protocollers/http/http_parser/http1/message_assembler.h"
#include "component/traffic_processing/protocollers/http/http_parser/http1/transfer_decoder.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/async_response_sender.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/data_session_interface.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/data_session_settings.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/exchange_context.h"
#include "component/traffic_processing/protocollers/http/pipeline/http1/http1_processor.h"
#include "component/traffic_processing/protocollers/http/pipeline/http1/message_sink.h"
#include "component/uvo/rtl/object.h"
#include "component/uvo/trace/tracer.h"

namespace traffic_processing::protocollers::http::pipeline {

// The data session of a message that nothing of goes out (a response the server sends to a
// request a filter already answered): every operation does nothing.
class NullDataSession final : public IDataSession {
 public:
  void ProcessData(const std::uint8_t*, const std::uint8_t*, bool) override {}
  void Resume(bool) override {}
  void Terminate() override {}
  void CancelAwaits() override {}
  bool IsAwaiting() override { return false; }
  bool IsBlocked() override { return true; }
};

// Where a filter's asynchronous answer reaches its request session; called under the
// connection's mutex. The session clears it when it ends: a later Send does nothing.
class Http1AsyncResponseSenderInternal : public uvo::object::Ifaces<IAsyncResponseSenderInternal> {
 public:
  // One reference for the caller; counts in the module's live objects. Throws std::bad_alloc.
  static uvo::ref_ptr<Http1AsyncResponseSenderInternal> Create(uvo::ITracer* tracer, IHttp1RequestSession* session);

  // The session's SetFilterResponse; what it throws is traced.
  void Send(IResponseMessage* response) noexcept override;
  // The session is gone; under the connection's mutex.
  void Clear() noexcept;

 protected:
  Http1AsyncResponseSenderInternal(uvo::ITracer* tracer, IHttp1RequestSession* session) noexcept
      : tracer_(tracer), session_(session) {}
  ~Http1AsyncResponseSenderInternal() = default;

 private:
  uvo::ITracer* tracer_;  // the session's, no reference; cleared with the session
  IHttp1RequestSession* session_;
};

class Http1RequestSession final : public IHttp1RequestSession, private uvo::WeakTracerProvider {
 public:
  // Makes the sink, the transfer decoder and the data session of the request; what fails
  // (a head the decoder refuses, a failing filter start) is thrown, with nothing left behind.
  // `tracer`, `settings` and every pointer of `services` must outlive the session. `held`: older requests
  // wait in the held queue, so this one is held from its start and nothing of it goes out
  // before Unhold (a bodiless request would otherwise be written while its data session starts).
  Http1RequestSession(uvo::ITracer* tracer, const Http1RequestSessionServices& services,
                      const DataSessionSettings& settings, std::shared_ptr<http_parser::IRequestHeader> head,
                      std::shared_ptr<const IInternalUrl> url, bool held = false);
  Http1RequestSession(const Http1RequestSession&) = delete;
  Http1RequestSession& operator=(const Http1RequestSession&) = delete;
  ~Http1RequestSession() override;

  void Resume() override;
  bool IsHeld() override { return held_ != 0; }
  bool ProcessData(DataRange& range) override;
  void EndOfData() override;
  void Detach() override;
  void CancelAwaits() override;
  void Unhold() override;
  void OnQueued() override;
  bool IsAwaiting() override;
  bool IsComplete() override { return !data_session_ || complete_ != 0; }
  bool IsBlocked() override { return exchange_.state == kExchangeBlocked; }
  ExchangeContext& GetContext() override { return exchange_; }
  std::shared_ptr<http_parser::IRequestHeader> GetRequestHeader() override { return exchange_.request_head; }
  void SetFilterResponse(uvo::IObject* response) override;
  bool IsDataSent() override;

  const Http1RequestSink& sink() const noexcept { return *sink_; }
  // The processor's side of the exchange's asynchronous answer; no reference added.
  IAsyncResponseSenderInternal* async_sender() const noexcept { return async_sender_.get(); }

 private:
  // Nothing may reach this session any more: the sender forgets it, an asynchronous responder
  // still in the exchange is shut down (its filter hears that the request ended).
  void Unlink() noexcept;

  Http1RequestSessionServices services_;
  const DataSessionSettings& settings_;
  uvo::ref_ptr<Http1AsyncResponseSenderInternal> async_sender_;
  ExchangeContext exchange_;
  std::unique_ptr<http_parser::ITransferDecoder> decoder_;
  // In the session's own block: one allocation less per request.
  std::optional<Http1RequestSink> sink_;
  std::uint8_t no_body_ = 0;
  std::uint8_t complete_ = 0;
  std::uint8_t held_ = 0;
  std::unique_ptr<IDataSession> data_session_;
};

}  // namespace traffic_processing::protocollers::http::pipeline
