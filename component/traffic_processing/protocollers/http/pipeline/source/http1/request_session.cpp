#include "component/traffic_processing/protocollers/http/pipeline/http1/request_session.h"

#include <utility>

#include "component/traffic_processing/protocollers/http/http_parser/common/header_helpers.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/connection_lock.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/request_data_session.h"
#include "component/traffic_processing/protocollers/http/pipeline/source/http1/session_step.h"
#include "component/uvo/rtl/error_handling/exception.h"

namespace traffic_processing::protocollers::http::pipeline {
namespace {

namespace hp = http_parser;

constexpr const char kFile[] = "component/traffic_processing/protocollers/http/pipeline/source/http1/request_session";
constexpr std::int32_t kLineCommitFailed = 211;
constexpr std::int32_t kLineMissing = 120;
constexpr std::int32_t kLineLock = 230;

}  // namespace

// ----- the asynchronous sender's internal side

uvo::ref_ptr<Http1AsyncResponseSenderInternal> Http1AsyncResponseSenderInternal::Create(uvo::ITracer* tracer,
                                                                                      IHttp1RequestSession* session) {
  return uvo::ref_ptr<Http1AsyncResponseSenderInternal>::adopt(
      uvo::detail::ObjectImpl<Http1AsyncResponseSenderInternal>::Create(tracer, session));
}

void Http1AsyncResponseSenderInternal::Send(IResponseMessage* response) noexcept {
  if (!session_) return;
  try {
    session_->SetFilterResponse(response);
  } catch (...) {
    uvo::trace_exception_and_get_result(tracer_, "Send");
  }
}

void Http1AsyncResponseSenderInternal::Clear() noexcept {
  session_ = nullptr;
  tracer_ = nullptr;
}

// ----- the session

Http1RequestSession::Http1RequestSession(uvo::ITracer* tracer, const Http1RequestSessionServices& services,
                                         const DataSessionSettings& settings,
                                         std::shared_ptr<hp::IRequestHeader> head,
                                         std::shared_ptr<const IInternalUrl> url, bool held)
    : WeakTracerProvider(tracer),
      services_(services),
      settings_(settings),
      async_sender_(Http1AsyncResponseSenderInternal::Create(tracer, this)),
      held_(held ? 1 : 0) {
  try {
    if (!head || !services_.connection || !services_.controller || !services_.processor) {
      throw uvo::CheckFailedException(kFile, kLineMissing);
    }
    no_body_ = complete_ = hp::RequestHasNoBody(*head) ? 1 : 0;
    // One coding state per message: the data session says what it decoded, the assembler
    // writes Content-Encoding from it.
    auto codings = std::make_shared<hp::ContentCodingState>();
    sink_.emplace(
        tracer, traffic_monitor::kToServer, services_.controller,
        hp::RequestAssemblerFactory::Create(tracer, head, settings_.hold_size_limit, codings));
    // Before the data session: the decoder normalises the framing fields that filters see.
    decoder_ = hp::CreateRequestTransferDecoder(*head);
    const RequestDataSessionServices data_services{services_.statistics_allocator,
                                                   services_.connection,
                                                   services_.clock,
                                                   services_.hold_veto,
                                                   services_.url_formatter,
                                                   services_.url_technical2,
                                                   services_.trusted_urls,
                                                   services_.configuration,
                                                   services_.web_statistics,
                                                   &*sink_,
                                                   async_sender_.get(),
                                                   this,
                                                   services_.request_filters,
                                                   services_.ping,
                                                   services_.transformers,
                                                   services_.charset_converters,
                                                   services_.auth_failure_counter,
                                                   services_.error_statistics};
    data_session_ = CreateRequestDataSession(tracer, settings_, data_services, exchange_, std::move(head),
                                             std::move(url), complete_ != 0, std::move(codings));
  } catch (...) {
    Unlink();
    throw;
  }
}

Http1RequestSession::~Http1RequestSession() {
  Unlink();
  if (data_session_) {
    try {
      data_session_->CancelAwaits();
    } catch (...) {
      uvo::trace_exception_and_get_result(GetTracer(), "~Http1RequestSession");
    }
  }
  // The members go in reverse order: data session, sink, decoder, exchange, sender.
}

void Http1RequestSession::Unlink() noexcept {
  auto unlink = [this] {
    if (async_sender_) async_sender_->Clear();
    // The filter-facing sender holds no reference to ours, and the processor may let go of this
    // request without EndOfData (after a failure): the responder is shut down here (it acts once).
    if (exchange_.async_responder) exchange_.async_responder->Shutdown();
  };
  if (!services_.connection) {
    unlink();
    return;
  }
  try {
    // A filter's Send on another thread holds this mutex while it reaches the session.
    ConnectionLock lock(*services_.connection, kFile, kLineLock);
    unlink();
  } catch (...) {
    uvo::trace_exception_and_get_result(GetTracer(), "~Http1RequestSession");
    unlink();
  }
}

void Http1RequestSession::Resume() {
  // A filter released the message; a block it came with frees what was kept of it.
  detail::DropBlockedOriginal(*sink_, data_session_.get());
  services_.processor->Resume();
}

bool Http1RequestSession::ProcessData(DataRange& range) {
  if (!data_session_ || complete_) return true;
  complete_ = detail::DecodeStep(GetTracer(), *decoder_, *sink_, *data_session_, range, kFile, kLineCommitFailed);
  if (complete_) return true;
  return exchange_.state == kExchangeBlocked;
}

void Http1RequestSession::EndOfData() {
  if (data_session_) data_session_->Terminate();
}

void Http1RequestSession::Detach() { sink_->Detach(); }

void Http1RequestSession::CancelAwaits() {
  if (data_session_) data_session_->CancelAwaits();
}

void Http1RequestSession::Unhold() {
  held_ = 0;
  if (data_session_) data_session_->Resume(no_body_ != 0);
}

void Http1RequestSession::OnQueued() {
  uvo::trace::write(GetTracer(), uvo::kTraceInfo, "HTTP1 request queued");
  held_ = 1;
}

bool Http1RequestSession::IsAwaiting() { return data_session_ && data_session_->IsAwaiting(); }

void Http1RequestSession::SetFilterResponse(uvo::IObject* response) {
  // A disarmed holder (the server's response has begun) refuses it; the reference then goes.
  uvo::ref_ptr<uvo::IObject> offered(response);
  exchange_.response_holder.Set(offered);
  if (data_session_) data_session_->CancelAwaits();
  detail::DropBlockedOriginal(*sink_, data_session_.get());
  services_.processor->Resume();
}

bool Http1RequestSession::IsDataSent() {
  // Reason 3: the module answers the client itself, whatever went to the server.
  if (services_.connection->HasReason(traffic_monitor::kReasonNoServerSide)) return false;
  return sink_->IsDataSent();
}

}  // namespace traffic_processing::protocollers::http::pipeline
