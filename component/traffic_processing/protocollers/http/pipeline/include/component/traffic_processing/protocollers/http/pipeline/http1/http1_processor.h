#pragma once
// The HTTP/1 connection processor as the detector makes it, with the settings and the host
// services that every HTTP/1 processor of one Pipeline shares; the records it hands to each
// request and response session, and the contracts through which it drives them.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "component/traffic_processing/protocollers/http/http_parser/common/request_header.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/response_header.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/data_session_interface.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/exchange_context.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/http_filter.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/ping.h"

#include "component/traffic_processing/helpers/url_services.h"
#include "component/traffic_processing/protocollers/common/internal_url.h"
#include "component/traffic_processing/protocollers/http/http_parser/http1/header_parser.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/data_session_settings.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/transformers_creator.h"
#include "component/traffic_processing/protocollers/http/pipeline/component/filter_info.h"
#include "component/traffic_processing/protocollers/http/pipeline/component/host_services.h"
#include "component/traffic_processing/traffic_monitor/connection_controller_interface.h"
#include "component/traffic_processing/traffic_monitor/connection_info_interface.h"
#include "component/traffic_processing/traffic_monitor/protocol_processor_interface.h"
#include "component/traffic_processing/traffic_monitor/trusted_urls/trusted_urls_service.h"
#include "component/uvo/rtl/object.h"
#include "component/uvo/trace/tracer.h"
#include "component/uvo/types/string.h"
#include "component/uvo/types/vector.h"

namespace traffic_processing::protocollers::http::pipeline {

struct Http1ProcessorSettings {
  std::uint8_t request_errors = 0;
  std::uint8_t response_errors = 0;
  DataSessionSettings data_session;
};

// Any interface may be null where the host does not offer it; the code that uses one checks it.
struct Http1ProcessorServices {
  // Members are destroyed in reverse order, as the host expects the releases.
  uvo::ref_ptr<IStatisticsRecordAllocator> statistics_allocator;
  uvo::ref_ptr<traffic_monitor::TrustedUrlsService> trusted_urls;
  uvo::ref_ptr<helpers::UrlFormatterService> url_formatter;
  uvo::ref_ptr<helpers::UrlTechnical2Service> url_technical2;
  uvo::ref_ptr<IClock> clock;
  uvo::ref_ptr<IStreamSkipCallbacks> stream_skip;
  uvo::ref_ptr<IHoldVeto> hold_veto;
  uvo::ref_ptr<IWebSocketSkip> web_socket_skip;
  uvo::ref_ptr<IAutoExclusion> auto_exclusion;
  uvo::ref_ptr<IConfigurationStore> configuration;
  uvo::ref_ptr<IFilterInfoProvider> filter_info_provider;
  uvo::ref_ptr<IWebStatisticsSink> web_statistics;
  uvo::ref_ptr<IErrorStatistics> error_statistics;
  uvo::ref_ptr<IHttp1ReservedService> reserved;
  std::shared_ptr<IFilterInfoList> filters;
  std::shared_ptr<ITransformersCreator> transformers;
  uvo::ref_ptr<ICharsetConverterFactory> charset_converters;
  uvo::ref_ptr<IHttpAuthFailureCounter> auth_failure_counter;
};

// Implemented by the processor: its sessions ask it to go on with queued work of the
// connection once a held or awaited message was released. May throw.
struct IResumableProtocolProcessor : uvo::IObject {
  static constexpr uvo::iid_t iid = 0x06F907B2;
  virtual void Resume() = 0;  // 3

 protected:
  ~IResumableProtocolProcessor() = default;
};

// What the processor hands to every new request session: plain pointers, valid while the
// processor lives.
struct Http1RequestSessionServices {
  IStatisticsRecordAllocator* statistics_allocator = nullptr;
  traffic_monitor::IConnectionInfoEx* connection = nullptr;
  helpers::UrlFormatterService* url_formatter = nullptr;
  helpers::UrlTechnical2Service* url_technical2 = nullptr;
  traffic_monitor::TrustedUrlsService* trusted_urls = nullptr;
  IConfigurationStore* configuration = nullptr;
  IWebStatisticsSink* web_statistics = nullptr;
  IClock* clock = nullptr;
  IHoldVeto* hold_veto = nullptr;
  traffic_monitor::IConnectionController* controller = nullptr;
  IResumableProtocolProcessor* processor = nullptr;
  const IRequestFilterInfoList* request_filters = nullptr;
  IPing* ping = nullptr;
  ITransformersCreator* transformers = nullptr;
  ICharsetConverterFactory* charset_converters = nullptr;
  IHttpAuthFailureCounter* auth_failure_counter = nullptr;
  IErrorStatistics* error_statistics = nullptr;
};

// The same for every new response session.
struct Http1ResponseSessionServices {
  IStatisticsRecordAllocator* statistics_allocator = nullptr;
  traffic_monitor::IConnectionInfoEx* connection = nullptr;
  IClock* clock = nullptr;
  traffic_monitor::IConnectionController* controller = nullptr;
  IResumableProtocolProcessor* processor = nullptr;
  const IResponseFilterInfoList* response_filters = nullptr;
  helpers::UrlFormatterService* url_formatter = nullptr;
  helpers::UrlTechnical2Service* url_technical2 = nullptr;
  traffic_monitor::TrustedUrlsService* trusted_urls = nullptr;
  IWebSocketSkip* web_socket_skip = nullptr;
  IHoldVeto* hold_veto = nullptr;
  IAutoExclusion* auto_exclusion = nullptr;
  IConfigurationStore* configuration = nullptr;
  IFilterInfoProvider* filter_info_provider = nullptr;
  IWebStatisticsSink* web_statistics = nullptr;
  ITransformersCreator* transformers = nullptr;
  ICharsetConverterFactory* charset_converters = nullptr;
  IHttpAuthFailureCounter* auth_failure_counter = nullptr;
  IErrorStatistics* error_statistics = nullptr;
};

// One message of an HTTP/1 connection, as the processor drives it. Sessions are owned through
// shared pointers; every operation may throw.
class IHttp1Session : public IResumableSession {
 public:
  // Consumes bytes of the session's direction from the front of `range`. True when the message
  // is complete, or when its exchange is blocked.
  virtual bool ProcessData(DataRange& range) = 0;
  // The direction ended: the message is cut off, or a body that runs to the end is complete.
  virtual void EndOfData() = 0;
  // From now on the message passes unchanged.
  virtual void Detach() = 0;
  virtual void CancelAwaits() = 0;
  // Leaves the held queue: the data session writes what it kept.
  virtual void Unhold() = 0;
  // Enters the held queue.
  virtual void OnQueued() = 0;
  virtual bool IsAwaiting() = 0;
  // True also when no data session exists.
  virtual bool IsComplete() = 0;
  // The exchange's state is blocked.
  virtual bool IsBlocked() = 0;
};

class IHttp1RequestSession : public IHttp1Session {
 public:
  // The exchange record; its first member is the request head.
  virtual ExchangeContext& GetContext() = 0;
  virtual std::shared_ptr<http_parser::IRequestHeader> GetRequestHeader() = 0;
  // A filter's answer to the request, possibly from another thread (under the connection's
  // mutex). Kept while the exchange still takes one; the processor is resumed either way.
  virtual void SetFilterResponse(uvo::IObject* response) = 0;
  // Some byte of the request went to the server.
  virtual bool IsDataSent() = 0;
};

class IHttp1ResponseSession : public IHttp1Session {
 public:
  virtual std::shared_ptr<http_parser::IResponseHeader> GetResponseHeader() = 0;
  virtual void StartDataSession() = 0;
};

struct Http1SessionFactories;

// One HTTP/1 connection: the client's bytes cut into requests, each carried by a request session
// and kept in order until its response; the server's bytes cut into responses, each paired with
// the oldest request still waiting for one. Messages that filters hold wait in the held queue
// (requests) or among the parked responses, so that each peer gets them in order. Runs under
// the connection's mutex; Ping and Resume may come from filters inside a call or from other
// threads through the asynchronous controllers.
class Http1Processor : public uvo::object::Ifaces<traffic_monitor::IProtocolProcessor, IPing, IResumableProtocolProcessor>,
                       private uvo::TracerProvider {
 public:
  // Requests that may wait at once, active and held together, unless configured.
  static constexpr std::uint64_t kDefaultMaxRequestQueueSize = 75;
  static constexpr std::string_view kMaxRequestQueueSizeKey = "component.tp.http.pipeline.max_request_queue_size";

  // Writes the new processor (one reference) through `out`, over the module's own sessions;
  // throws on failure, the references taken over being released.
  static void Create(traffic_monitor::IProtocolProcessor** out, uvo::ref_ptr<uvo::ITracer> tracer,
                     std::shared_ptr<const Http1ProcessorSettings> settings,
                     std::shared_ptr<const Http1ProcessorServices> services,
                     uvo::ref_ptr<traffic_monitor::IConnectionInfoEx> connection,
                     uvo::ref_ptr<traffic_monitor::IConnectionController> controller);

  // The processor over the given sessions, with one reference; `factories` outlives it.
  static uvo::ref_ptr<traffic_monitor::IProtocolProcessor> CreateWithSessions(
      uvo::ref_ptr<uvo::ITracer> tracer, std::shared_ptr<const Http1ProcessorSettings> settings,
      std::shared_ptr<const Http1ProcessorServices> services, uvo::ref_ptr<traffic_monitor::IConnectionInfoEx> connection,
      uvo::ref_ptr<traffic_monitor::IConnectionController> controller, const Http1SessionFactories& factories);

  uvo::result_t ProcessData(std::uint32_t direction, const std::uint8_t* begin, const std::uint8_t* end) noexcept override;
  uvo::result_t EndOfData(std::uint32_t direction) noexcept override;
  // "HTTP/1.1 100 Continue" to a client waiting on an HTTP/1.1 request, only between messages.
  void Ping() override;
  // Releases the held and parked messages that no filter keeps any more, in order.
  void Resume() override;

 protected:
  Http1Processor(uvo::ref_ptr<uvo::ITracer> tracer, std::shared_ptr<const Http1ProcessorSettings> settings,
                 std::shared_ptr<const Http1ProcessorServices> services,
                 uvo::ref_ptr<traffic_monitor::IConnectionInfoEx> connection,
                 uvo::ref_ptr<traffic_monitor::IConnectionController> controller, const Http1SessionFactories& factories);
  ~Http1Processor();

 private:
  using RequestPtr = std::shared_ptr<IHttp1RequestSession>;
  using ResponsePtr = std::shared_ptr<IHttp1ResponseSession>;

  // A request of the active or held queue.
  struct QueuedRequest {
    RequestPtr session;
    bool answered = false;      // its filter's answer went to the client
    bool has_response = false;  // the server's response to it is current or parked
  };
  struct ParkedResponse {
    ResponsePtr session;
    RequestPtr request;
  };
  enum class State : std::uint8_t { kRunning, kClosed, kSwitched };

  // Request path.
  void RequestLoop(DataRange& range);
  bool ParseRequestHead(DataRange& range);
  bool IsRequestSkipped();
  void ProcessRequest(DataRange& range);
  void UpdateHeldState();
  // Response path.
  void ResponseLoop(DataRange& range);
  bool ParseResponseHead(DataRange& range);
  bool IsKeepAliveDue();
  bool IsResponseSkipped();
  void ProcessResponse(DataRange& range);
  bool AnswerQueuedRequests(DataRange& range);
  void SendFilterResponse(QueuedRequest& request, DataRange& range);
  // What Resume does, also after a request or response step: once at a time, again when asked
  // meanwhile.
  void ReleaseQueued();
  void ReleaseQueuedOnce();
  // Ending.
  uvo::result_t Detach(std::uint32_t direction, DataRange& range);
  bool SomethingWaits();
  void FlushRequestHead();
  void FlushResponseHead();
  void CloseConnection(DataRange& range);
  void EndRequestSide();
  void EndResponseSide();
  // Errors.
  uvo::result_t Fail(std::uint32_t direction, DataRange& range);
  uvo::result_t HandleError(std::uint32_t direction, DataRange& range, uvo::result_t code);
  bool OnRequestError();
  bool OnResponseError(const DataRange& range);
  void SendErrorStatistics(std::uint32_t direction, uvo::result_t code, const char* file, std::int32_t line,
                           bool returned) noexcept;
  uvo::types::string_t GetStatisticsUrl(std::uint32_t direction);
  // Keeps what GetStatisticsUrl(kToClient) answers while `request`'s response is current.
  void RememberStatisticsUrl(IHttp1RequestSession* request);

  // Queues.
  QueuedRequest* FindActive(const IHttp1RequestSession* session) noexcept;
  // The request that the next server response answers: the oldest active one that has no
  // response yet and expects one (a request that never reached the server because a filter
  // answered or blocked it gets none).
  QueuedRequest* NextToAnswer();
  bool IsOldest(const IHttp1RequestSession* session) const noexcept;
  static void Erase(uvo::types::vector_t<QueuedRequest>& queue, const IHttp1RequestSession* session) noexcept;
  void MoveToActive(const IHttp1RequestSession* session);

  Http1RequestSessionServices RequestServices() noexcept;
  Http1ResponseSessionServices ResponseServices() noexcept;
  void Send(std::uint32_t direction, const std::uint8_t* begin, const std::uint8_t* end);
  void SendHead(std::uint32_t direction, const http_parser::IHeader& head);
  bool running() const noexcept { return state_ == State::kRunning; }

  uvo::ref_ptr<traffic_monitor::IConnectionInfoEx> connection_;
  uvo::ref_ptr<traffic_monitor::IConnectionController> controller_;
  std::shared_ptr<const Http1ProcessorSettings> settings_;
  std::shared_ptr<const Http1ProcessorServices> services_;
  const Http1SessionFactories& factories_;
  RequestPtr current_request_;
  ResponsePtr current_response_;
  RequestPtr response_request_;  // the request that the current response answers
  uvo::types::vector_t<QueuedRequest> active_;
  uvo::types::vector_t<QueuedRequest> held_;
  uvo::types::vector_t<ParkedResponse> parked_;
  // Made in place for each head: no allocation per message.
  std::optional<http_parser::Http1HeaderParser> request_parser_;
  std::shared_ptr<http_parser::IRequestHeader> parsed_request_;
  std::shared_ptr<const IInternalUrl> request_url_;
  // The URL that error records name for a response no request is known for: the last finished
  // response's request URL, kept as the object (its text is read only for such a record) or,
  // when it had none, as text.
  std::shared_ptr<const IInternalUrl> last_statistics_request_url_;
  uvo::types::string_t last_statistics_url_;
  std::optional<http_parser::Http1HeaderParser> response_parser_;
  std::shared_ptr<http_parser::IResponseHeader> parsed_response_;
  std::int64_t response_wait_start_ = -116'444'736'000'000'001;
  bool response_wait_timed_ = false;  // response_wait_start_ read for the head under way
  std::uint64_t max_request_queue_size_ = kDefaultMaxRequestQueueSize;
  State state_ = State::kRunning;
  bool releasing_ = false;
  bool release_due_ = false;
};

}  // namespace traffic_processing::protocollers::http::pipeline
