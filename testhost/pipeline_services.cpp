/*
 * Builds a full set of host service doubles and puts them into a registry under the ids the
 * Pipeline looks up. The constructor creates the services and gives each of the three providers
 * its second object. Register then pairs services with ids purely by position, and SetRecording
 * switches call keeping for a group of them.
 */
#include "testhost/pipeline_services.h"

#include <iterator>

namespace testhost {

namespace pl = traffic_processing::protocollers::http::pipeline;

PipelineServices::PipelineServices()
    : auth_failure_counter(make<AuthFailureCounterImpl>()),
      charset_converters(make<CharsetConverterFactoryImpl>()),
      auto_exclusion_provider(pipeline_ifaces::AutoExclusionProvider::Create()),
      auto_exclusion(make<AutoExclusionImpl>()),
      web_socket_skip(make<WebSocketSkipImpl>()),
      hold_veto(make<HoldVetoImpl>()),
      stream_skip(make<StreamSkipCallbacksImpl>()),
      filter_info_provider(make<FilterInfoProviderImpl>()),
      configuration(make<ConfigurationStoreImpl>()),
      web_statistics(make<WebStatisticsSinkImpl>()),
      url_technical2(make<UrlTechnical2ServiceImpl>()),
      url_formatter(make<UrlFormatterServiceImpl>()),
      trusted_urls(make<TrustedUrlsServiceImpl>()),
      tcp_listener_factory_provider(pipeline_ifaces::TcpListenerFactoryProvider::Create()),
      tcp_listener_factory(make<TcpListenerFactoryImpl>()),
      tunnel_detector_factory_provider(pipeline_ifaces::TunnelDetectorFactoryProvider::Create()),
      tunnel_detector_factory(make<ProtocolDetectorFactoryImpl>()),
      environment(make<EnvironmentExpansionImpl>()),
      statistics_allocator(make<StatisticsRecordAllocatorImpl>()),
      http1_reserved(make<PassedOnServiceImpl<pl::IHttp1ReservedService>>()),
      clock(make<ClockImpl>()),
      error_statistics(make<ErrorStatisticsImpl>()),
      tracer(make<TracerImpl>()) {
  // Providers are created empty and would answer eNoInterface until this is done. Each keeps its
  // own reference, so replacing the auto_exclusion member later does not change what its provider
  // hands out; call SetSecond again for that.
  auto_exclusion_provider->SetSecond(uvo::ref_ptr<pl::IAutoExclusion>(auto_exclusion.get()));
  tcp_listener_factory_provider->SetSecond(
      uvo::ref_ptr<pipeline_ifaces::tm::ITcpListenerFactory>(tcp_listener_factory.get()));
  tunnel_detector_factory_provider->SetSecond(
      uvo::ref_ptr<pipeline_ifaces::tm::IProtocolDetectorFactory>(tunnel_detector_factory.get()));
}

void PipelineServices::Register(ServiceRegistryImpl& registry) const {
  // The order must match kLookupOrder: the third entry is registered under the third id. Objects
  // reached through a provider are not listed.
  uvo::IObject* const services[] = {
      auth_failure_counter.get(),
      charset_converters.get(),
      auto_exclusion_provider.get(),
      web_socket_skip.get(),
      hold_veto.get(),
      stream_skip.get(),
      filter_info_provider.get(),
      configuration.get(),
      web_statistics.get(),
      url_technical2.get(),
      url_formatter.get(),
      trusted_urls.get(),
      tcp_listener_factory_provider.get(),
      tunnel_detector_factory_provider.get(),
      environment.get(),
      statistics_allocator.get(),
      http1_reserved.get(),
      clock.get(),
      error_statistics.get(),
      tracer.get(),
  };
  // Catches a missing or extra entry, but not two that are swapped.
  static_assert(std::size(services) == kLookupOrder.size());
  for (std::size_t i = 0; i < kLookupOrder.size(); ++i) {
    // A member that was reset is null here and is skipped without shifting the others.
    if (services[i]) registry.Register(kLookupOrder[i], 0, services[i]);
  }
}

// Each of the nine members is dereferenced unchecked, so none may have been reset before this
// call.
void PipelineServices::SetRecording(bool on) const noexcept {
  hold_veto->SetRecording(on);
  stream_skip->SetRecording(on);
  filter_info_provider->SetRecording(on);
  configuration->SetRecording(on);
  url_technical2->SetRecording(on);
  url_formatter->SetRecording(on);
  trusted_urls->SetRecording(on);
  web_statistics->SetRecording(on);
  error_statistics->SetRecording(on);
}

}  // namespace testhost
