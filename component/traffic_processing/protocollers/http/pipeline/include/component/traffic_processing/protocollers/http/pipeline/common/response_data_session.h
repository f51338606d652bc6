#pragma once
// The response side of the filter runtime. CreateResponseDataSession starts every parsed
// response of an exchange: its content decoder and transformations, the connection's reason
// for an error status, the EPA response step (whose threshold blocks the exchange and excludes
// the host), and the response filters, unless a request filter took the exchange alone.
// ResponseDataSession adds the response's own refusals of Hold, the linked objects of the
// request's filters and the response's replacement.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "component/traffic_processing/protocollers/http/http_parser/common/content_decoder/content_decoder.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/response_header.h"
#include "component/traffic_processing/protocollers/http/http_parser/http1/message_assembler.h"
#include "component/traffic_processing/protocollers/http/http_parser/http1/transfer_decoder.h"
#include "component/traffic_processing/protocollers/http/message_header.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/data_session.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/data_session_settings.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/error_statistics.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/exchange_context.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/header_access.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/message_sink.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/service_filters/epa/http_epa_interfaces.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/transformers_creator.h"
#include "component/traffic_processing/protocollers/http/pipeline/component/filter_info.h"
#include "component/traffic_processing/protocollers/http/pipeline/component/host_services.h"
#include "component/traffic_processing/traffic_monitor/connection_info_interface.h"
#include "component/uvo/rtl/object.h"
#include "component/uvo/trace/tracer.h"

namespace traffic_processing::protocollers::http::pipeline {

// What the processor hands to CreateResponseDataSession; plain pointers, none owned, each valid
// while the data session lives. Optional ones may be null where the host has none.
struct ResponseDataSessionServices {
  IStatisticsRecordAllocator* statistics_allocator = nullptr;  // 1
  traffic_monitor::IConnectionInfoEx* connection = nullptr;    // 2, required
  IClock* clock = nullptr;                                     // 3
  IHoldVeto* hold_veto = nullptr;                              // 4
  IAutoExclusion* auto_exclusion = nullptr;                    // 5
  IConfigurationStore* configuration = nullptr;                // 6, not used
  IFilterInfoProvider* filter_info_provider = nullptr;         // 7, not used
  IWebStatisticsSink* web_statistics = nullptr;                // 8
  http_parser::ITransferDecoder* transfer_decoder = nullptr;   // 9: HTTP/1's; null for HTTP/2
  IResponseMessageSink* sink = nullptr;                        // 10, required
  const IResponseFilterInfoList* response_filters = nullptr;   // 11
  ITransformersCreator* transformers = nullptr;                // 12
  IResumableSession* owner = nullptr;                          // 13, required
  ICharsetConverterFactory* charset_converters = nullptr;      // 14
  IHttpAuthFailureCounter* auth_failure_counter = nullptr;     // 15
  IErrorStatistics* error_statistics = nullptr;                // 16
};

// Starts a response of the exchange once its head is parsed; always answers a session (one
// without filters when a request filter took the exchange alone, or when the channel-binding
// failures reached their threshold: the exchange is then blocked). `codings` (may be null) is
// the message's content coding state that its assembler or header sender reads; the data
// session keeps it true before every write. Everything thrown passes to the caller, which
// treats the response as failed.
std::unique_ptr<IDataSession> CreateResponseDataSession(uvo::ITracer* tracer, const DataSessionSettings& settings,
                                                        const ResponseDataSessionServices& services,
                                                        ExchangeContext& exchange,
                                                        std::shared_ptr<http_parser::IResponseHeader> head,
                                                        std::shared_ptr<http_parser::ContentCodingState> codings);

class ResponseDataSession final : public DataSession<IResponseFilterSession> {
 public:
  ResponseDataSession(uvo::ITracer* tracer, const DataSessionSettings& settings,
                      const ResponseDataSessionServices& services, ExchangeContext& exchange,
                      std::shared_ptr<http_parser::IResponseHeader> head,
                      std::unique_ptr<http_parser::IContentDecoder> decoder,
                      std::unique_ptr<ITransformationManager> transformations,
                      std::shared_ptr<http_parser::ContentCodingState> codings);
  ~ResponseDataSession() override;

  // A session is made and ended per message, in bursts on a busy connection: the thread keeps
  // freed session blocks for the next ones (helpers/kept_blocks.h).
  static void* operator new(std::size_t size);
  static void operator delete(void* block, std::size_t size) noexcept;

  // The response's filters: none when a request filter took the exchange alone; otherwise the
  // two access proxies and every filter of the list.
  void CreateResponseFilters(const ResponseFilterInfoList& list);
  // The exchange was blocked before any filter came: nothing of the response is decoded,
  // converted or kept.
  void BlockUnfiltered();

  // Kinds 0 and 2, once CreateResponseFilters made the filters: the kind's proxy, made on first
  // use. Kind 1 gets no session object on responses.
  IResponseFilterSession* GetFilterSession(std::uint32_t kind) override;

  uvo::result_t Hold() override;
  uvo::result_t ReplaceMessage(IResponseMessage* message, std::int32_t* blocked,
                               IHttpFilter* original_body_sink) override;
  uvo::result_t ReplaceMessage(const AwaitingFilter& filter, IResponseMessage* message, std::int32_t* blocked,
                               IHttpFilter* original_body_sink) override;
  uvo::result_t GetLinkedFilterObject(uvo::IObject** out) override;

  // The response head's views, made on first use: read-only, and with changes checked.
  IResponseMessageHeader* guarded_header();
  IResponseMessageHeader* full_header();

 private:
  void MakeHeaderViews();
  // Nobody filters the response: it goes out as it came.
  void LeaveUnfiltered();

  std::shared_ptr<http_parser::IResponseHeader> head_;
  uvo::ref_ptr<IResponseMessageHeader> guarded_;
  uvo::ref_ptr<IResponseMessageHeader> full_;
  std::shared_ptr<ResponseHeaderAccess> access_;
  std::uint8_t hold_veto_answer_ = 0;
  std::uint8_t hold_veto_known_ = 0;
  std::uint8_t proxies_enabled_ = 0;
  http_parser::ITransferDecoder* transfer_decoder_;
  std::shared_ptr<http_parser::ContentCodingState> codings_;
  const http_parser::IContentDecoder* made_decoder_;  // the decoder the codings describe
};

}  // namespace traffic_processing::protocollers::http::pipeline
