#pragma once
// The HTTP/2 connection processor as the detector makes it, with the settings and the host
// services that every HTTP/2 processor of one Pipeline shares.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>

#include "component/traffic_processing/helpers/buffer.h"
#include "component/traffic_processing/helpers/url_services.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/frame.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/frame_builder.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/frame_parser.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/header_coder.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/data_session_settings.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/ping.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/transformers_creator.h"
#include "component/traffic_processing/protocollers/http/pipeline/component/filter_info.h"
#include "component/traffic_processing/protocollers/http/pipeline/component/host_services.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/frame_dumper.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/header_block_processor.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/next_proto_http2_context.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/session.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/source_output.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/stream_manager.h"
#include "component/traffic_processing/traffic_monitor/connection_controller_interface.h"
#include "component/traffic_processing/traffic_monitor/connection_info_interface.h"
#include "component/traffic_processing/traffic_monitor/protocol_detector_interface.h"
#include "component/traffic_processing/traffic_monitor/protocol_processor_interface.h"
#include "component/traffic_processing/traffic_monitor/tcp_listener_interface.h"
#include "component/traffic_processing/traffic_monitor/trusted_urls/trusted_urls_service.h"
#include "component/uvo/rtl/object.h"
#include "component/uvo/trace/tracer.h"

namespace traffic_processing::protocollers::http::pipeline {

struct Http2Settings {
  DataSessionSettings data_session;
};

// Any interface may be null where the host does not offer it (the tunnel services on a host
// without CONNECT support); the code that uses one checks it.
struct Http2ProcessorServices {
  // Members are destroyed in reverse order, as the host expects the releases.
  uvo::ref_ptr<IStatisticsRecordAllocator> statistics_allocator;
  uvo::ref_ptr<traffic_monitor::TrustedUrlsService> trusted_urls;
  uvo::ref_ptr<helpers::UrlFormatterService> url_formatter;
  uvo::ref_ptr<helpers::UrlTechnical2Service> url_technical2;
  uvo::ref_ptr<IClock> clock;
  uvo::ref_ptr<IHoldVeto> hold_veto;
  uvo::ref_ptr<IAutoExclusion> auto_exclusion;
  uvo::ref_ptr<IConfigurationStore> configuration;
  uvo::ref_ptr<IFilterInfoProvider> filter_info_provider;
  uvo::ref_ptr<IWebStatisticsSink> web_statistics;
  uvo::ref_ptr<traffic_monitor::IProtocolDetectorFactory> tunnel_detector_factory;
  uvo::ref_ptr<traffic_monitor::ITcpListenerFactory> tcp_listener_factory;
  uvo::ref_ptr<IErrorStatistics> error_statistics;
  std::shared_ptr<IFilterInfoList> filters;
  std::unique_ptr<IFrameDumperFactory> frame_dumper_factory;
  std::shared_ptr<ITransformersCreator> transformers;
  uvo::ref_ptr<ICharsetConverterFactory> charset_converters;
  uvo::ref_ptr<IHttpAuthFailureCounter> auth_failure_counter;
};

// One HTTP/2 connection between a client (side 0) and a server (side 1): the client preface,
// both byte streams cut into frames, connection-level frames handled or forwarded here, stream
// frames through the stream manager, and errors answered as RFC 9113 section 5.4 says. A
// connection error ends the processor: every later ProcessData call answers its code.
class Http2Processor : public uvo::object::Ifaces<traffic_monitor::IProtocolProcessor, IPing,
                                                  IHttp2AsyncResponseSenderInternal, IHttp2ResumableProtocolProcessor>,
                       private uvo::TracerProvider {
 public:
  // Marks the PING frames the processor sends itself (a filter's keep-alive): their ACK is
  // the module's, not the server's.
  static constexpr std::uint64_t kOwnPingPayload = 0x7470'6832'6b61'6c76;  // "tph2kalv"
  // SETTINGS frames one peer may have waiting for the other peer's ACK (rule: bounded queues).
  static constexpr std::size_t kMaxPendingSettings = 16;
  // SETTINGS_MAX_CONCURRENT_STREAMS that a server may announce through the module: the stream
  // manager carries at most this many streams per peer.
  static constexpr std::uint32_t kMaxConcurrentStreams = StreamManager::kMaxStreams;
  // SETTINGS_INITIAL_WINDOW_SIZE of the module's own SETTINGS when it answers the client itself.
  static constexpr std::uint32_t kOwnInitialWindow = 0x02000000;

  // Writes the new processor (one reference) through `out`; throws on failure, the references
  // taken over being released. `upgrade` is the h2c upgrade context, or null when the client
  // starts with the connection preface. The processor runs over DefaultHttp2SessionFactories().
  static void Create(traffic_monitor::IProtocolProcessor** out, uvo::ref_ptr<uvo::ITracer> tracer,
                     std::shared_ptr<const Http2Settings> settings,
                     std::shared_ptr<const Http2ProcessorServices> services,
                     uvo::ref_ptr<INextProtoHttp2Context> upgrade,
                     uvo::ref_ptr<traffic_monitor::IConnectionInfoEx> connection,
                     uvo::ref_ptr<traffic_monitor::IConnectionController> controller);

  // The processor over the given sessions, with one reference. The upgrade context is only
  // read here.
  static uvo::ref_ptr<traffic_monitor::IProtocolProcessor> CreateWithSessions(
      uvo::ref_ptr<uvo::ITracer> tracer, std::shared_ptr<const Http2Settings> settings,
      std::shared_ptr<const Http2ProcessorServices> services, INextProtoHttp2Context* upgrade,
      uvo::ref_ptr<traffic_monitor::IConnectionInfoEx> connection,
      uvo::ref_ptr<traffic_monitor::IConnectionController> controller, const Http2SessionFactories& factories);

  uvo::result_t ProcessData(std::uint32_t direction, const std::uint8_t* begin, const std::uint8_t* end) noexcept override;
  uvo::result_t EndOfData(std::uint32_t direction) noexcept override;
  uvo::result_t Send(std::uint32_t stream_id, IResponseMessage* response) noexcept override;
  void Resume(std::uint32_t stream_id) noexcept override;
  // A filter's keep-alive: a PING with kOwnPingPayload to the client, held like the module's
  // other frames until the server's SETTINGS went to it. A failing controller raises
  // ConnectionControllerException; after a connection error nothing is sent and the
  // processor's code is raised. Not flushed: a call from a range is flushed with it.
  void Ping() override;

  // The processor behind an interface that CreateWithSessions handed out.
  static Http2Processor& From(traffic_monitor::IProtocolProcessor* processor) noexcept {
    return *static_cast<Http2Processor*>(processor);
  }

  StreamManager& stream_manager() noexcept { return stream_manager_; }
  bool failed() const noexcept { return failed_; }
  std::size_t pending_settings(std::uint32_t side) const noexcept { return sides_[side].pending_settings.size(); }

 protected:
  Http2Processor(uvo::ref_ptr<uvo::ITracer> tracer, std::shared_ptr<const Http2Settings> settings,
                 std::shared_ptr<const Http2ProcessorServices> services, INextProtoHttp2Context* upgrade,
                 uvo::ref_ptr<traffic_monitor::IConnectionInfoEx> connection,
                 uvo::ref_ptr<traffic_monitor::IConnectionController> controller,
                 const Http2SessionFactories& factories);
  ~Http2Processor();

 private:
  // Shows every sent byte to the frame dumper and notes which peers were written to, so that
  // exactly those are flushed.
  class WrittenSides final : public IOutFrameDumper {
   public:
    explicit WrittenSides(IOutFrameDumper& dumper) noexcept : dumper_(dumper) {}
    void DumpOutData(std::uint32_t side, const std::uint8_t* begin, const std::uint8_t* end) noexcept override {
      written_[side & 1] = true;
      dumper_.DumpOutData(side, begin, end);
    }
    bool written(std::uint32_t side) const noexcept { return written_[side]; }
    void Clear() noexcept { written_[0] = written_[1] = false; }

   private:
    IOutFrameDumper& dumper_;
    bool written_[2] = {false, false};
  };

  // RunGuarded's stream id for work that answers its frames' failures itself.
  static constexpr std::uint32_t kNoFrameStream = 0xFFFFFFFF;

  struct Side {
    Side(uvo::ITracer* tracer, std::uint32_t side, bool null_output, IOutFrameDumper& dumper,
         helpers::Buffer& frame_buffer, traffic_monitor::IConnectionController* controller);

    // This peer's SETTINGS forwarded to the other peer and not yet acknowledged, oldest first.
    std::deque<Http2SettingsList> pending_settings;
    http_parser::FrameParser parser;
    std::unique_ptr<http_parser::hpack::IDecoder> decoder;
    std::unique_ptr<IHeadersCarrierProcessor> pending_block;
    std::unique_ptr<http_parser::hpack::IEncoder> encoder;
    std::unique_ptr<http_parser::IFrameBuilder> builder;
    std::unique_ptr<ISourceOutput> output;
    // This peer's SETTINGS_HEADER_TABLE_SIZE in effect: what the other peer's encoder may use.
    std::uint32_t table_size_grant = http_parser::hpack::kDefaultTableSize;
  };

  static Http2StreamCreationContext MakeContext(const Http2ProcessorServices& services,
                                                traffic_monitor::IConnectionInfoEx* connection,
                                                traffic_monitor::IConnectionController* controller,
                                                Http2Processor& self) noexcept;
  ISourceOutput& Output(std::uint32_t side) noexcept { return side == 0 ? gate_ : *sides_[1].output; }

  // Runs `body` as one unit of work of the connection: failures are answered, the written
  // peers flushed, and a connection error ends the processor. Answers the code of a failure
  // that reset a stream, 0 when nothing failed.
  template <class Body>
  uvo::result_t RunGuarded(const char* context, std::uint32_t direction, std::uint32_t stream_id, Body&& body) noexcept;
  void CheckPreface(http_parser::Http2Bytes& input);
  void ProcessFrame(std::uint32_t direction, const http_parser::Frame& frame);
  void DispatchFrame(std::uint32_t direction, const http_parser::Frame& frame);
  // In a catch handler: a frame that the parser refused for its size.
  void OnSkippedFrame(std::uint32_t direction, const http_parser::SkippedFrame& skipped);
  // In a catch handler: answers what failed while a frame from `direction` on `stream_id` was
  // handled. Stream errors reset their stream and are done (their code is returned);
  // connection errors go on.
  uvo::result_t HandleFrameFailure(std::uint32_t direction, std::uint32_t stream_id);
  void OnHeaderBlockFragment(std::uint32_t direction, std::unique_ptr<IHeadersCarrierProcessor> processor,
                             http_parser::Http2Bytes fragment, bool end_headers);
  void OnSettings(std::uint32_t direction, const http_parser::SettingsFrame& settings);
  void ApplySettings(std::uint32_t side, const Http2SettingsList& settings);
  // The decoder of the other peer's blocks accepts table sizes up to what this side granted,
  // counting grants still waiting for their ACK.
  void UpdateDecoderLimit(std::uint32_t side);
  void OnPing(std::uint32_t direction, const http_parser::Frame& frame);
  void OnAltSvc(std::uint32_t direction, const http_parser::Frame& frame);
  void ReportErrorFrame(std::uint32_t direction, std::uint32_t stream_id, std::uint32_t error_code,
                        std::int32_t line);
  // In a catch handler: GOAWAY with the code to both peers; the result code to answer.
  uvo::result_t HandleConnectionError(std::uint32_t error_code) noexcept;
  // In a catch handler: the connection error ends the processor.
  uvo::result_t Fail(std::uint32_t error_code) noexcept;
  void FlushWritten();
  void SendErrorStatistics(std::uint32_t direction, std::uint32_t stream_id, uvo::result_t code, const char* file,
                           std::int32_t line, std::int32_t returned) noexcept;

  std::shared_ptr<IFrameDumper> frame_dumper_;
  uvo::ref_ptr<traffic_monitor::IConnectionInfoEx> connection_;
  uvo::ref_ptr<traffic_monitor::IConnectionController> controller_;
  std::shared_ptr<const Http2Settings> settings_;
  std::shared_ptr<const Http2ProcessorServices> services_;
  helpers::Buffer frame_buffer_;
  std::size_t preface_matched_ = 0;
  bool no_server_side_;  // connection flag 3: the module answers the client itself
  WrittenSides written_;
  Side sides_[2];
  ServerReadyGate gate_;
  StreamManager stream_manager_;
  // A range error in the h2c upgrade's settings, answered at the first ProcessData.
  std::exception_ptr upgrade_error_;
  std::uint32_t guard_depth_ = 0;
  bool failed_ = false;
  uvo::result_t failed_code_ = 0;
};

}  // namespace traffic_processing::protocollers::http::pipeline
