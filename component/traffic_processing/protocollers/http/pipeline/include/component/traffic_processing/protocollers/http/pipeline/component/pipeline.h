#pragma once
// The module's central object: holds the host's services and the registered filters, turns
// the host's settings into the records the processors read, and makes the protocol detector
// of every new connection.

#include <cstdint>
#include <memory>

#include "component/traffic_processing/helpers/environment_expansion.h"
#include "component/traffic_processing/helpers/url_services.h"
#include "component/traffic_processing/helpers/rw_lock.h"
#include "component/traffic_processing/protocollers/http/pipeline/component/filters_manager.h"
#include "component/traffic_processing/protocollers/http/pipeline/component/host_services.h"
#include "component/traffic_processing/protocollers/http/pipeline/component/pipeline_interfaces.h"
#include "component/traffic_processing/protocollers/http/pipeline/http1/http1_processor.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/http2_processor.h"
#include "component/traffic_processing/traffic_monitor/protocol_detector_interface.h"
#include "component/traffic_processing/traffic_monitor/trusted_urls/trusted_urls_service.h"
#include "component/uvo/rtl/objclient.h"
#include "component/uvo/rtl/object.h"
#include "component/uvo/trace/tracer.h"

namespace traffic_processing::protocollers::http::pipeline {

// The boolean configuration value that switches on statistics of content that failed to convert.
inline constexpr char kContentConversionStatisticsKey[] =
    "component.tp.protocollers.http.pipeline.ap_statistics_for_failure_to_convert_content";

class Pipeline : public uvo::object::Ifaces<IPipelineFilters, IFilterInfoListAccess,
                                            traffic_monitor::IProtocolDetectorFactory, ISettings>,
                 private uvo::TracerProvider {
 public:
  // The host's services, fetched in this order.
  struct HostServices {
    explicit HostServices(const uvo::ObjectCreationParameters& params);

    uvo::ref_ptr<IHttpAuthFailureCounter> auth_failure_counter;
    uvo::ref_ptr<ICharsetConverterFactory> charset_converters;
    uvo::ref_ptr<IAutoExclusionProvider> auto_exclusion_provider;
    uvo::ref_ptr<IWebSocketSkip> web_socket_skip;
    uvo::ref_ptr<IHoldVeto> hold_veto;
    uvo::ref_ptr<IStreamSkipCallbacks> stream_skip;
    uvo::ref_ptr<IFilterInfoProvider> filter_info_provider;
    uvo::ref_ptr<IConfigurationStore> configuration;
    uvo::ref_ptr<IWebStatisticsSink> web_statistics;
    uvo::ref_ptr<helpers::UrlTechnical2Service> url_technical2;
    uvo::ref_ptr<helpers::UrlFormatterService> url_formatter;
    uvo::ref_ptr<traffic_monitor::TrustedUrlsService> trusted_urls;
    uvo::ref_ptr<ITcpListenerFactoryProvider> tcp_listener_factory_provider;
    uvo::ref_ptr<ITunnelDetectorFactoryProvider> tunnel_detector_factory_provider;
    uvo::ref_ptr<helpers::IEnvironmentExpansion> environment;
    uvo::ref_ptr<IStatisticsRecordAllocator> statistics_allocator;
    uvo::ref_ptr<IHttp1ReservedService> http1_reserved;
    uvo::ref_ptr<IClock> clock;
    uvo::ref_ptr<IErrorStatistics> error_statistics;
    uvo::ref_ptr<uvo::ITracer> tracer;
  };

  // IPipelineFilters: straight to the FiltersManager, which has its own lock.
  uvo::result_t RegisterRequestFilter(const FilterDescriptor& descriptor, IRequestFilterFactory* factory,
                                      std::uint32_t* id) noexcept override;
  uvo::result_t UnregisterRequestFilter(std::uint32_t id) noexcept override;
  uvo::result_t RegisterResponseFilter(const FilterDescriptor& descriptor, IResponseFilterFactory* factory,
                                       std::uint32_t* id) noexcept override;
  uvo::result_t UnregisterResponseFilter(std::uint32_t id) noexcept override;
  uvo::result_t RegisterLinkedFilters(const FilterDescriptor& request, IRequestFilterFactory* request_factory,
                                      const FilterDescriptor& response, IResponseFilterFactory* response_factory,
                                      std::uint32_t* id) noexcept override;
  uvo::result_t UnregisterLinkedFilters(std::uint32_t id) noexcept override;

  std::shared_ptr<IFilterInfoList> GetFilterInfoList() noexcept override;

  // The detector gets the settings records and bundles current at this call.
  uvo::result_t CreateProtocolDetector(traffic_monitor::IConnectionInfoEx* connection,
                                       traffic_monitor::IProtocolDetector** out) noexcept override;

  // A null record answers eInvalidArgument and changes nothing.
  uvo::result_t SetSettings(const PipelineSettings* settings) noexcept override;
  uvo::result_t GetSettings(PipelineSettings* settings) noexcept override;

  // What a detector created now would receive; for the module's own tests.
  std::shared_ptr<const Http1ProcessorSettings> http1_settings() const;
  std::shared_ptr<const Http2Settings> http2_settings() const;
  std::shared_ptr<const Http1ProcessorServices> http1_services() const noexcept { return http1_services_; }
  std::shared_ptr<const Http2ProcessorServices> http2_services() const noexcept { return http2_services_; }

 protected:
  Pipeline(const HostServices& services, const PipelineSettings& settings);
  ~Pipeline() = default;

 private:
  // Publishes new records built from `settings`; not locked here.
  void ApplySettings(const PipelineSettings& settings);

  std::shared_ptr<FiltersManager> filters_;
  // What GetFilterInfoList hands out: the same manager, but a copy that outlives the Pipeline
  // keeps the module counted as in use, since its control block and code are the module's.
  class HostFilterList {
   public:
    explicit HostFilterList(const std::shared_ptr<FiltersManager>& manager);
    HostFilterList(const HostFilterList&) = delete;
    HostFilterList& operator=(const HostFilterList&) = delete;
    ~HostFilterList();
    const std::shared_ptr<IFilterInfoList>& get() const noexcept { return list_; }

   private:
    std::shared_ptr<IFilterInfoList> list_;
  };
  HostFilterList host_filters_;
  mutable helpers::RwLock lock_;
  std::shared_ptr<const Http1ProcessorSettings> http1_settings_;
  std::shared_ptr<const Http2Settings> http2_settings_;
  bool content_conversion_statistics_ = false;
  std::shared_ptr<const Http1ProcessorServices> http1_services_;
  std::shared_ptr<const Http2ProcessorServices> http2_services_;
};

}  // namespace traffic_processing::protocollers::http::pipeline
