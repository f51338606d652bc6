#pragma once
// The HTTP/1 connection processor as the detector makes it, with the settings and the host
// services that every HTTP/1 processor of one Pipeline shares.
#include <cstdint>
#include <memory>

#include "component/traffic_processing/helpers/url_services.h"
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

class Http1Processor {
 public:
  // Writes the new processor (one reference) through `out`; throws on failure, the references
  // taken over being released.
  static void Create(traffic_monitor::IProtocolProcessor** out, uvo::ref_ptr<uvo::ITracer> tracer,
                     std::shared_ptr<const Http1ProcessorSettings> settings,
                     std::shared_ptr<const Http1ProcessorServices> services,
                     uvo::ref_ptr<traffic_monitor::IConnectionInfoEx> connection,
                     uvo::ref_ptr<traffic_monitor::IConnectionController> controller);
};

}  // namespace traffic_processing::protocollers::http::pipeline
