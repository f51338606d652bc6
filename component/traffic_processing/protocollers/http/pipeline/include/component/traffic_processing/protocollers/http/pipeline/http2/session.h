#pragma once
// What an HTTP/2 stream drives: the session that turns the stream's frames into a request and
// a response for the filters (or, once a CONNECT was answered with 200, carries a tunnel), the
// references every session of a connection shares, the processor's interfaces that the
// sessions call back, and the table of functions through which a stream creates its sessions.
#include <cstdint>
#include <functional>
#include <memory>

#include "component/traffic_processing/helpers/url_services.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/hpack_header.h"
#include "component/traffic_processing/protocollers/http/message.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/data_session_settings.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/error_statistics.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/exchange_context.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/transformers_creator.h"
#include "component/traffic_processing/protocollers/http/pipeline/component/filter_info.h"
#include "component/traffic_processing/protocollers/http/pipeline/component/host_services.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/block_cache.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/stream_source_output.h"
#include "component/traffic_processing/traffic_monitor/connection_controller_interface.h"
#include "component/traffic_processing/traffic_monitor/connection_info_interface.h"
#include "component/traffic_processing/traffic_monitor/protocol_detector_interface.h"
#include "component/traffic_processing/traffic_monitor/tcp_listener_interface.h"
#include "component/traffic_processing/traffic_monitor/trusted_urls/trusted_urls_service.h"
#include "component/uvo/rtl/object.h"
#include "component/uvo/trace/tracer.h"
#include "component/uvo/types/string.h"

namespace traffic_processing::protocollers::http::pipeline {

// The processor's keep-alive of a waiting client (common/ping.h), which the data sessions call.
struct IPing;

// Implemented by the HTTP/2 processor: a filter's asynchronous response for one stream. Called
// under the connection's mutex; never throws (a failure resets the stream and is answered).
struct IHttp2AsyncResponseSenderInternal : uvo::IObject {
  static constexpr uvo::iid_t iid = 0x62FE4537;
  virtual uvo::result_t Send(std::uint32_t stream_id, IResponseMessage* response) noexcept = 0;  // 3

 protected:
  ~IHttp2AsyncResponseSenderInternal() = default;
};

// Implemented by the HTTP/2 processor: a held stream may go on; the stream re-reads its
// exchange state (blocked, tunnel) and sends what it holds. Never throws.
struct IHttp2ResumableProtocolProcessor : uvo::IObject {
  static constexpr uvo::iid_t iid = 0x089B50CE;
  virtual void Resume(std::uint32_t stream_id) noexcept = 0;  // 3

 protected:
  ~IHttp2ResumableProtocolProcessor() = default;
};

// What a web-socket CONNECT leaves for the connection inside its tunnel, applied before the
// tunnel's first byte is processed. Owned by whoever holds it.
class IProtocolDetectInfo {
 public:
  virtual uvo::result_t Apply(traffic_monitor::IConnectionInfoEx* connection) = 0;
  virtual ~IProtocolDetectInfo() = default;
};

// The references every session of one connection shares, in this order; none is counted by
// the record. The processor outlives every session.
struct Http2SessionContext {
  IStatisticsRecordAllocator* statistics_allocator = nullptr;          // 1
  traffic_monitor::IConnectionInfoEx* connection = nullptr;            // 2
  helpers::UrlFormatterService* url_formatter = nullptr;               // 3
  helpers::UrlTechnical2Service* url_technical2 = nullptr;             // 4
  traffic_monitor::TrustedUrlsService* trusted_urls = nullptr;         // 5
  IConfigurationStore* configuration = nullptr;                        // 6
  IFilterInfoProvider* filter_info_provider = nullptr;                 // 7
  IWebStatisticsSink* web_statistics = nullptr;                        // 8
  IClock* clock = nullptr;                                             // 9
  IHoldVeto* hold_veto = nullptr;                                      // 10
  IAutoExclusion* auto_exclusion = nullptr;                            // 11
  traffic_monitor::IConnectionController* controller = nullptr;        // 12
  IHttp2AsyncResponseSenderInternal* async_response_sender = nullptr;  // 13
  IHttp2ResumableProtocolProcessor* processor = nullptr;               // 14
  const IFilterInfoList* filters = nullptr;                            // 15: request list, response list
  IPing* ping = nullptr;                                               // 16
  ITransformersCreator* transformers = nullptr;                        // 17
  ICharsetConverterFactory* charset_converters = nullptr;              // 18
  IHttpAuthFailureCounter* auth_failure_counter = nullptr;             // 19
  IErrorStatistics* error_statistics = nullptr;                        // 20
  // Where the connection's Http2Session blocks come from; null for the heap alone.
  BlockCache* session_blocks = nullptr;
};

// What a CONNECT tunnel inside a stream needs of the outer connection.
struct Http2TunnelContext {
  traffic_monitor::IConnectionInfoEx* connection = nullptr;
  traffic_monitor::IProtocolDetectorFactory* detector_factory = nullptr;  // detectors of tunnelled connections
  traffic_monitor::ITcpListenerFactory* tcp_listener_factory = nullptr;
};

// The processor's record for its streams: what a session gets, and the two host services that
// a tunnel adds to the connection object.
struct Http2StreamCreationContext {
  Http2SessionContext session;
  traffic_monitor::IProtocolDetectorFactory* tunnel_detector_factory = nullptr;
  traffic_monitor::ITcpListenerFactory* tcp_listener_factory = nullptr;

  Http2TunnelContext TunnelContext() const noexcept {
    return Http2TunnelContext{session.connection, tunnel_detector_factory, tcp_listener_factory};
  }
};

// One HTTP/2 exchange of one stream, as the stream and the stream manager drive it. A plain
// interface: the stream owns its session and destroys it through the interface. Every
// operation may throw; HTTP/2 protocol failures are StreamError or ConnectionError.
class IHttp2Session {
 public:
  // A HEADERS block of the stream from the client (0) or the server (1).
  virtual void OnHeaders(std::uint32_t direction, std::shared_ptr<http_parser::hpack::IHeader> fields,
                         bool end_stream) = 0;  // 1
  // The payload of one DATA frame.
  virtual void OnData(std::uint32_t direction, const std::uint8_t* begin, const std::uint8_t* end,
                      bool end_stream) = 0;  // 2
  // That direction of the whole connection ended.
  virtual void EndOfData(std::uint32_t direction) = 0;  // 3
  // Some of the request went toward the server; `direction` is not looked at.
  virtual bool IsRequestSent(std::uint32_t direction) = 0;  // 4
  // The stream still takes frames: the exchange is neither blocked, a tunnel, nor complete.
  virtual bool IsActive() = 0;  // 5
  // The request ended, and a response started and ended.
  virtual bool IsComplete() = 0;  // 6
  // The texts of the error-statistics records.
  virtual uvo::types::string_t GetUrl() = 0;              // 7
  virtual uvo::types::string_t GetRefererOrOrigin() = 0;  // 8
  virtual uvo::types::string_t GetMethod() = 0;           // 9
  // A filter blocked the exchange: the stream is reset both ways.
  virtual bool IsBlocked() = 0;  // 10
  // A CONNECT was answered with 200: the stream becomes a tunnel.
  virtual bool IsTunnelEstablished() = 0;  // 11
  // A filter's response asked to close the connection: a graceful shutdown follows the stream.
  virtual bool IsCloseRequested() = 0;  // 12
  // A response that a filter delivered later.
  virtual void SendAsyncResponse(IResponseMessage* response) = 0;  // 13
  // Shuts down a pending asynchronous responder; true when there was one (it is forgotten).
  virtual bool CancelAwaits() = 0;  // 14
  // The web-socket information for the tunnel, moved out; null when there is none.
  virtual std::unique_ptr<IProtocolDetectInfo> TakeProtocolDetectInfo() = 0;  // 15
  virtual ~IHttp2Session() = default;  // 16, 17
};

using Http2SessionPtr = std::unique_ptr<IHttp2Session>;

// How a stream creates its sessions. `tracer` is the stream's ("Stream(<id>): "); the outputs
// are the stream's own toward the client and toward the server, and outlive the session, as do
// the context and the settings. Each function returns the new session or throws.
struct Http2SessionFactories {
  // A client HEADERS opened the stream.
  std::function<Http2SessionPtr(uvo::ITracer* tracer, std::uint32_t stream_id, const Http2SessionContext& context,
                                const DataSessionSettings* settings, IStreamSourceOutput& client_output,
                                IStreamSourceOutput& server_output,
                                std::shared_ptr<http_parser::hpack::IHeader> request, bool end_stream)>
      create;
  // A PUSH_PROMISE on `associated_stream_id` promised the stream.
  std::function<Http2SessionPtr(uvo::ITracer* tracer, std::uint32_t associated_stream_id,
                                std::uint32_t promised_stream_id, const Http2SessionContext& context,
                                const DataSessionSettings* settings, IStreamSourceOutput& client_output,
                                IStreamSourceOutput& server_output,
                                std::shared_ptr<http_parser::hpack::IHeader> promised_request)>
      create_pushed;
  // Stream 1 after an h2c upgrade: the HTTP/1 exchange moves in.
  std::function<Http2SessionPtr(uvo::ITracer* tracer, const Http2SessionContext& context,
                                const DataSessionSettings* settings, IStreamSourceOutput& client_output,
                                IStreamSourceOutput& server_output, ExchangeContext&& exchange)>
      create_upgraded;
  // A CONNECT stream answered with 200 becomes a tunnel; `url` and `info` come from the session
  // it replaces.
  std::function<Http2SessionPtr(uvo::ITracer* tracer, std::uint32_t stream_id, const Http2TunnelContext& context,
                                IStreamSourceOutput& client_output, IStreamSourceOutput& server_output,
                                uvo::types::string_t url, std::unique_ptr<IProtocolDetectInfo> info)>
      create_tunneling;
};

// The sessions of the module: Http2Session and, for a tunnel, Http2TunnelingSession.
const Http2SessionFactories& DefaultHttp2SessionFactories();

}  // namespace traffic_processing::protocollers::http::pipeline
