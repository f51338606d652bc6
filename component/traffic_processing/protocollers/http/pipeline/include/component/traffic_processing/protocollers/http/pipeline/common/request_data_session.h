#pragma once
// The request side of the filter runtime. CreateRequestDataSession starts every parsed
// request: it fills the exchange record (head, header views, URL objects, trust flags), applies
// the request-start rewrites (Accept-Encoding narrowed, dictionary fields erased), the printer
// rule and the EPA step, and builds the request's data session with its content decoder,
// transformations and filters. A request without a body is started in two stages: the filters
// that may take the request (kind 2) first, on the real sink; once they let it go, the
// observers, on a sink that sends nothing.
//
// RequestDataSession adds the request-only verdicts: answering the request (at once or later
// through a sender), taking it alone, replacing it (the exchange then describes the
// replacement), passing an object to the linked response filter and keeping the client
// waiting.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "component/traffic_processing/helpers/url_services.h"
#include "component/traffic_processing/protocollers/common/internal_url.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/content_decoder/content_decoder.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/request_header.h"
#include "component/traffic_processing/protocollers/http/http_parser/http1/message_assembler.h"
#include "component/traffic_processing/protocollers/http/message_header.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/async_response_sender.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/data_session.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/data_session_settings.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/error_statistics.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/exchange_context.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/header_access.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/message_sink.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/ping.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/service_filters/epa/http_epa_interfaces.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/transformers_creator.h"
#include "component/traffic_processing/protocollers/http/pipeline/component/filter_info.h"
#include "component/traffic_processing/protocollers/http/pipeline/component/host_services.h"
#include "component/traffic_processing/traffic_monitor/connection_info_interface.h"
#include "component/traffic_processing/traffic_monitor/trusted_urls/trusted_urls_service.h"
#include "component/uvo/rtl/object.h"
#include "component/uvo/trace/tracer.h"

namespace traffic_processing::protocollers::http::pipeline {

// What the processor hands to CreateRequestDataSession; plain pointers, none owned, each valid
// while the data session lives. Optional ones may be null where the host has none.
struct RequestDataSessionServices {
  IStatisticsRecordAllocator* statistics_allocator = nullptr;      // 1
  traffic_monitor::IConnectionInfoEx* connection = nullptr;        // 2, required
  IClock* clock = nullptr;                                         // 3
  IHoldVeto* hold_veto = nullptr;                                  // 4
  helpers::UrlFormatterService* url_formatter = nullptr;           // 5, URL building (0x480E498B)
  helpers::UrlTechnical2Service* url_technical2 = nullptr;         // 6, URL formatting (0x7916923B)
  traffic_monitor::TrustedUrlsService* trusted_urls = nullptr;     // 7
  IConfigurationStore* configuration = nullptr;                    // 8, not used
  IWebStatisticsSink* web_statistics = nullptr;                    // 9
  IRequestMessageSink* sink = nullptr;                             // 10, required
  IAsyncResponseSenderInternal* async_sender = nullptr;            // 11
  IResumableSession* owner = nullptr;                              // 12, required
  const IRequestFilterInfoList* request_filters = nullptr;         // 13
  IPing* ping = nullptr;                                           // 14
  ITransformersCreator* transformers = nullptr;                    // 15
  ICharsetConverterFactory* charset_converters = nullptr;          // 16
  IHttpAuthFailureCounter* auth_failure_counter = nullptr;         // 17
  IErrorStatistics* error_statistics = nullptr;                    // 18
};

// Starts a parsed request: fills members 1 to 6 and 11 of `exchange` and makes its data
// session. `complete`: no body follows (HTTP/1: the head's body rules; HTTP/2: END_STREAM on
// the HEADERS of a stream that is not a push). `codings` (may be null) is the message's content
// coding state that its assembler or header sender reads; the data session keeps it true
// before every write. An empty answer means the request needs no data session: a filter
// blocked, replaced or answered it, or took it alone and already let it go. Everything thrown
// passes to the caller, which treats the request as failed.
std::unique_ptr<IDataSession> CreateRequestDataSession(uvo::ITracer* tracer, const DataSessionSettings& settings,
                                                       const RequestDataSessionServices& services,
                                                       ExchangeContext& exchange,
                                                       std::shared_ptr<http_parser::IRequestHeader> head,
                                                       std::shared_ptr<const IInternalUrl> url, bool complete,
                                                       std::shared_ptr<http_parser::ContentCodingState> codings);

// The same for an HTTP/2 request: the URL object is made here from the head and the connection.
std::unique_ptr<IDataSession> CreateHttp2RequestDataSession(uvo::ITracer* tracer, const DataSessionSettings& settings,
                                                            const RequestDataSessionServices& services,
                                                            ExchangeContext& exchange,
                                                            std::shared_ptr<http_parser::IRequestHeader> head,
                                                            bool complete,
                                                            std::shared_ptr<http_parser::ContentCodingState> codings);

// The sink of the observers' stage of a request without a body: the request has been released
// already, so nothing they do reaches the server.
class NullMessageSink final : public IRequestMessageSink {
 public:
  bool IsDataSent() override { return true; }
  void SwitchToOriginalDataOutput() override {}
  void WriteData(const std::uint8_t*, const std::uint8_t*, bool, bool) override {}
  void WriteMessage(IRequestMessageHeader*, const std::uint8_t*, const std::uint8_t*) override {}
  void Flush() override {}
};

// The exchange's asynchronous responder (ResponseAsync): when the request ends before the
// filter's answer went out, Shutdown stops the sender and then tells the filter's completion
// object. It acts once; later calls answer 0 and do nothing.
class AsyncResponseSenderManager : public uvo::object::Ifaces<uvo::IShutdown>, public uvo::TracerProvider {
 public:
  // One reference for the caller; counted among the module's live objects. Throws std::bad_alloc.
  static uvo::ref_ptr<uvo::IShutdown> Create(uvo::ITracer* tracer, IAsyncResponseCompletion* completion,
                                             IAsyncResponseSender* sender);

  uvo::result_t Shutdown() noexcept override;

 protected:
  AsyncResponseSenderManager(uvo::ITracer* tracer, IAsyncResponseCompletion* completion,
                             IAsyncResponseSender* sender) noexcept;
  ~AsyncResponseSenderManager() = default;

 private:
  uvo::ref_ptr<IAsyncResponseCompletion> completion_;
  uvo::ref_ptr<IAsyncResponseSender> sender_;
  std::atomic<bool> done_{false};
};

class RequestDataSession final : public DataSession<IRequestFilterSession> {
 public:
  // `sink` is the services' sink, or the null sink of the observers' stage. `codings` may be
  // null; `decoder` is the one made for it (see CreateRequestDataSession).
  RequestDataSession(uvo::ITracer* tracer, const DataSessionSettings& settings,
                     const RequestDataSessionServices& services, ExchangeContext& exchange,
                     IRequestMessageSink& sink, std::unique_ptr<http_parser::IContentDecoder> decoder,
                     std::unique_ptr<ITransformationManager> transformations,
                     std::shared_ptr<http_parser::ContentCodingState> codings);
  ~RequestDataSession() override;

  // A session is made and ended per message, in bursts on a busy connection: the thread keeps
  // freed session blocks for the next ones (helpers/kept_blocks.h).
  static void* operator new(std::size_t size);
  static void operator delete(void* block, std::size_t size) noexcept;

  // Asks the factories `pass` selects for their filters, each with its kind's access proxy.
  void CreateRequestFilters(const RequestFilterInfoList& list, std::uint32_t pass);
  // This session's header access checks end with it (it made them, or took them over).
  void AdoptHeaderAccess(std::shared_ptr<RequestHeaderAccess> access);
  // Blocked, replaced or answered: nothing of the original request goes to the server.
  bool blocked() const noexcept { return blocked_ != 0; }

  // Kinds 0 to 2, once CreateRequestFilters ran: the kind's proxy, made on first use.
  IRequestFilterSession* GetFilterSession(std::uint32_t kind) override;

  uvo::result_t Hold() override;
  uvo::result_t ReplaceMessage(IRequestMessage* message, std::int32_t* blocked, IHttpFilter* original_body_sink) override;
  uvo::result_t PassToLinkedResponseFilter(uvo::IObject* object) override;
  uvo::result_t ResponseWith(IResponseMessage* response) override;
  uvo::result_t HoldForExlusiveProcessing() override;
  uvo::result_t ResponseAsync(IAsyncResponseCompletion* completion, IAsyncResponseSender** out) override;
  uvo::result_t KeepAlive() override;
  uvo::result_t ReplaceMessage(const AwaitingFilter& filter, IRequestMessage* message, std::int32_t* blocked,
                               IHttpFilter* original_body_sink) override;
  uvo::result_t ResponseWith(const AwaitingFilter& filter, IResponseMessage* response) override;

 private:
  uvo::result_t Answer(const FilterEntry* entry, IResponseMessage* response);
  // Members 1 to 5 of the exchange from a replacement that took the message's place.
  void RebuildExchange(IRequestMessage& message);
  // A message nobody filters is not decoded: its coding state says so.
  void SettleCodings() noexcept;

  IAsyncResponseSenderInternal* async_sender_;
  IPing* ping_;
  ServicePtr<helpers::UrlFormatterService> url_formatter_;
  ServicePtr<helpers::UrlTechnical2Service> url_technical2_;
  std::shared_ptr<http_parser::ContentCodingState> codings_;
  const http_parser::IContentDecoder* made_decoder_;  // the decoder the codings describe
  // The header access checks the session ends, in the order taken: most messages have one.
  std::shared_ptr<RequestHeaderAccess> first_access_;
  std::vector<std::shared_ptr<RequestHeaderAccess>> more_accesses_;
  std::uint8_t hold_veto_answer_ = 0;
  std::uint8_t hold_veto_known_ = 0;
  std::uint8_t proxies_enabled_ = 0;
};

// The exchange's members 1 to 5 over a request head and its URL object, with a new
// access-checked view whose checks ask `sink`; answers that view's checks. Earlier members are
// released.
std::shared_ptr<RequestHeaderAccess> FillExchangeHead(uvo::ITracer* tracer, ExchangeContext& exchange,
                                                      std::shared_ptr<http_parser::IRequestHeader> head,
                                                      std::shared_ptr<const IInternalUrl> url,
                                                      IMessageSinkMonitor& sink);

}  // namespace traffic_processing::protocollers::http::pipeline
