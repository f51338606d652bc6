#pragma once
// Merges the EPA handler's telemetry events and sends each merged event, on a repeated host
// timer, as a "tp.http.epa" counter metric to the host's telemetry sink; forwards the errors the
// handler catches to the host's error statistics. It starts no thread: the heartbeat runs on the
// timer's thread. Events and the timer change only under the write lock, and all sink calls of
// a heartbeat are made while it is held.
#include <cstdint>
#include <memory>

#include "component/statistics/scoped_repeated_timer.h"
#include "component/statistics/statistics_agregator_interface.h"
#include "component/traffic_processing/helpers/rw_lock.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/error_statistics.h"
#include "component/traffic_processing/protocollers/http/pipeline/component/host_services.h"
#include "component/uvo/rtl/object.h"
#include "component/uvo/trace/tracer.h"
#include "component/uvo/types/vector.h"

namespace traffic_processing::statistics {

constexpr std::string_view kEpaMetricName = "tp.http.epa";
constexpr std::uint32_t kCounterMetricTypeTag = 0x3945E7DA;

class HeartbeatRunnable;

class StatisticsAgregator final : public IStatisticsAgregator, private uvo::TracerProvider {
  struct Key {
    explicit Key() = default;
  };

 public:
  using ITimerService = protocollers::http::pipeline::ITimerService;
  using ITelemetrySink = protocollers::http::pipeline::ITelemetrySink;
  using IErrorStatistics = protocollers::http::pipeline::IErrorStatistics;

  // One allocation for the object and its shared count. The services are moved in; nothing is
  // traced or called yet.
  static std::shared_ptr<StatisticsAgregator> Create(std::uint64_t settings, uvo::ITracer* tracer,
                                                     uvo::ref_ptr<ITimerService> timer,
                                                     uvo::optional_ptr<ITelemetrySink> sink,
                                                     uvo::ref_ptr<IErrorStatistics> error_statistics);

  // Stops the timer, then cuts the runnable off: a host that runs it later reaches nothing.
  // Events not sent yet are dropped.
  ~StatisticsAgregator() override;

  // A failed timer start throws and records nothing; the next accepted event starts again.
  void ReportHeatbeat(TelemetryEvent&& event) override;
  void ReportError(traffic_monitor::IConnectionInfoEx* connection) override;

  // What one timer period does: sends every merged event and empties the list.
  void Heartbeat();

  StatisticsAgregator(Key, std::uint64_t settings, uvo::ITracer* tracer, uvo::ref_ptr<ITimerService> timer,
                      uvo::optional_ptr<ITelemetrySink> sink, uvo::ref_ptr<IErrorStatistics> error_statistics);

 private:
  friend class HeartbeatRunnable;

  bool HasSink() const noexcept { return sink_.has_value() && sink_.get(); }
  void SendMetric(const TelemetryEvent& event);

  const StatisticsSettings settings_;
  uvo::optional_ptr<ITelemetrySink> sink_;
  uvo::ref_ptr<IErrorStatistics> error_statistics_;
  uvo::ref_ptr<ITimerService> timer_;
  helpers::RwLock lock_;
  uvo::types::vector_t<TelemetryEvent> events_;  // in order of first arrival
  uvo::ref_ptr<HeartbeatRunnable> runnable_;
  std::unique_ptr<ScopedRepeatedTimer> repeated_timer_;
};

// Metric property names and the framework type ids of their values.
constexpr const char* kAuthSchemeProperty = "tp.epa.auth_scheme";
constexpr const char* kCertAlgoNidProperty = "tp.epa.cert_algo_nid";
constexpr const char* kNegotiateTypeProperty = "tp.epa.negotiate_type";
constexpr std::uint32_t kAuthSchemeTypeId = 0x4207C24B;
constexpr std::uint32_t kCertAlgoNidTypeId = 0x06110758;
constexpr std::uint32_t kNegotiateTypeTypeId = 0xFE7DB5A1;

}  // namespace traffic_processing::statistics
