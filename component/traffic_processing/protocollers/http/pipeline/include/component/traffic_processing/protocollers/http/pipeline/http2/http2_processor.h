#pragma once
// The HTTP/2 connection processor as the detector makes it, with the settings and the host
// services that every HTTP/2 processor of one Pipeline shares.
#include <memory>

#include "component/traffic_processing/helpers/url_services.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/data_session_settings.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/transformers_creator.h"
#include "component/traffic_processing/protocollers/http/pipeline/component/filter_info.h"
#include "component/traffic_processing/protocollers/http/pipeline/component/host_services.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/frame_dumper.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/next_proto_http2_context.h"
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

class Http2Processor {
 public:
  // Writes the new processor (one reference) through `out`; throws on failure, the references
  // taken over being released. `upgrade` is the h2c upgrade context, or null when the client
  // starts with the connection preface.
  static void Create(traffic_monitor::IProtocolProcessor** out, uvo::ref_ptr<uvo::ITracer> tracer,
                     std::shared_ptr<const Http2Settings> settings,
                     std::shared_ptr<const Http2ProcessorServices> services,
                     uvo::ref_ptr<INextProtoHttp2Context> upgrade,
                     uvo::ref_ptr<traffic_monitor::IConnectionInfoEx> connection,
                     uvo::ref_ptr<traffic_monitor::IConnectionController> controller);
};

}  // namespace traffic_processing::protocollers::http::pipeline
