#pragma once
// One instance of each of the twenty host services that the Pipeline fetches, ready to be
// registered under key 0. Members are public so that a test can script or inspect any of
// them, replace one before Register, or reset one to leave it out. The three providers (auto
// exclusion, TCP listener factory, tunnel detector factory) hand out the objects held next to
// them; tell a provider SetSecond(nullptr) or FailQuery(code) to make the Pipeline's query fail.
//
//   testhost::PipelineServices services;
//   auto registry = testhost::make<testhost::ServiceRegistryImpl>();
//   services.Register(*registry);
//   uvo::ObjectCreationParameters params = registry->Params();
//   params.settings = &settings;  // a PipelineSettings
#include <array>

#include "component/traffic_processing/protocollers/http/pipeline/component/host_services.h"
#include "component/traffic_processing/traffic_monitor/protocol_detector_interface.h"
#include "component/traffic_processing/traffic_monitor/tcp_listener_interface.h"
#include "component/uvo/rtl/object.h"
#include "testhost/auth_failure_counter.h"
#include "testhost/auto_exclusion.h"
#include "testhost/charset_converter_factory.h"
#include "testhost/clock.h"
#include "testhost/configuration_store.h"
#include "testhost/environment_expansion.h"
#include "testhost/error_statistics.h"
#include "testhost/filter_info_provider.h"
#include "testhost/hold_veto.h"
#include "testhost/passed_on_service.h"
#include "testhost/protocol_detector_factory.h"
#include "testhost/service_registry.h"
#include "testhost/statistics_record_allocator.h"
#include "testhost/stream_skip_callbacks.h"
#include "testhost/tcp_listener_factory.h"
#include "testhost/tracer.h"
#include "testhost/trusted_urls_service.h"
#include "testhost/url_formatter_service.h"
#include "testhost/url_technical2_service.h"
#include "testhost/web_socket_skip.h"
#include "testhost/web_statistics_sink.h"

namespace testhost {

namespace pipeline_ifaces {
namespace pl = traffic_processing::protocollers::http::pipeline;
namespace tm = traffic_processing::traffic_monitor;
using AutoExclusionProvider = ProviderService<pl::IAutoExclusionProvider, pl::IAutoExclusion>;
using TcpListenerFactoryProvider = ProviderService<pl::ITcpListenerFactoryProvider, tm::ITcpListenerFactory>;
using TunnelDetectorFactoryProvider = ProviderService<pl::ITunnelDetectorFactoryProvider, tm::IProtocolDetectorFactory>;
}  // namespace pipeline_ifaces

struct PipelineServices {
  // The Pipeline's services in the order it looks them up.
  static constexpr std::array<uvo::iid_t, 20> kLookupOrder = {
      0x680F79B3, 0xF512278B, 0x3A474935, 0x53F9DFBF, 0x650ABA75, 0x06F278C6, 0x7F3FFE61,
      0x9CAA2097, 0x3BB82695, 0x7916923B, 0x480E498B, 0xF670E09F, 0x4ED33B88, 0x848EAAED,
      0x6DD4BCBB, 0x9CCA5603, 0x4727F798, 0x919CBDEC, 0xDBAFC853, 0x6EF3329B};

  PipelineServices();

  // Registers all twenty under key 0 (replacing what the registry held for those ids).
  void Register(ServiceRegistryImpl& registry) const;
  // Whether the services asked on every message keep their calls (on for the tests; a
  // long-running host turns it off).
  void SetRecording(bool on) const noexcept;

  // In lookup order.
  uvo::ref_ptr<AuthFailureCounter> auth_failure_counter;                                                // 1
  uvo::ref_ptr<CharsetConverterFactory> charset_converters;                                              // 2
  uvo::ref_ptr<pipeline_ifaces::AutoExclusionProvider> auto_exclusion_provider;                         // 3
  uvo::ref_ptr<AutoExclusion> auto_exclusion;                                                           // from 3
  uvo::ref_ptr<WebSocketSkip> web_socket_skip;                                                          // 4
  uvo::ref_ptr<HoldVeto> hold_veto;                                                                     // 5
  uvo::ref_ptr<StreamSkipCallbacks> stream_skip;                                                        // 6
  uvo::ref_ptr<FilterInfoProvider> filter_info_provider;                                                // 7
  uvo::ref_ptr<ConfigurationStore> configuration;                                                       // 8
  uvo::ref_ptr<WebStatisticsSink> web_statistics;                                                       // 9
  uvo::ref_ptr<UrlTechnical2Service> url_technical2;                                                    // 10
  uvo::ref_ptr<UrlFormatterService> url_formatter;                                                      // 11
  uvo::ref_ptr<TrustedUrlsService> trusted_urls;                                                        // 12
  uvo::ref_ptr<pipeline_ifaces::TcpListenerFactoryProvider> tcp_listener_factory_provider;              // 13
  uvo::ref_ptr<TcpListenerFactory> tcp_listener_factory;                                                // from 13
  uvo::ref_ptr<pipeline_ifaces::TunnelDetectorFactoryProvider> tunnel_detector_factory_provider;        // 14
  uvo::ref_ptr<ProtocolDetectorFactory> tunnel_detector_factory;                                        // from 14
  uvo::ref_ptr<EnvironmentExpansion> environment;                                                       // 15
  uvo::ref_ptr<StatisticsRecordAllocator> statistics_allocator;                                         // 16
  uvo::ref_ptr<PassedOnService<pipeline_ifaces::pl::IHttp1ReservedService>> http1_reserved;             // 17
  uvo::ref_ptr<Clock> clock;                                                                            // 18
  uvo::ref_ptr<ErrorStatistics> error_statistics;                                                       // 19
  uvo::ref_ptr<Tracer> tracer;                                                                          // 20
};

}  // namespace testhost
