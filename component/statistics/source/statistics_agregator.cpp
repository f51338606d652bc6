#include "component/statistics/statistics_agregator.h"

#include <exception>
#include <mutex>
#include <utility>

#include "component/statistics/telemetry_metric.h"
#include "component/traffic_processing/traffic_monitor/connection_info_interface.h"
#include "component/uvo/rtl/error_handling/exception.h"
#include "component/uvo/types/property_list.h"

namespace traffic_processing::statistics {
namespace {

constexpr const char* kFile = "component/statistics/source/statistics_agregator";
constexpr std::int32_t kLineLockInit = 30;
constexpr std::int32_t kLineLock = 31;

// The period is set in minutes; the timer takes milliseconds (the 64-bit product's low half).
constexpr std::uint64_t kTicksPerMinute = 600'000'000;
constexpr std::uint64_t kTicksPerMillisecond = 10'000;

// The error-statistics value the host keeps for the connection under key 1.
constexpr std::int32_t kStatisticsValueKey = 1;

// A trace record as a target of the framework's formatting, so that a metric's properties are
// written in place.
class RecordTarget {
 public:
  explicit RecordTarget(uvo::trace::record_stream_t& stream) noexcept : stream_(stream) {}
  std::size_t size() const noexcept { return written_; }
  void append(const char* p, std::size_t n) noexcept {
    stream_.write_padded({p, n});
    written_ += n;
  }
  void append_fill(std::size_t n, wchar_t c) noexcept {
    stream_.write_wchar(n, c);
    written_ += n;
  }

 private:
  uvo::trace::record_stream_t& stream_;
  std::size_t written_ = 0;
};

void TraceMetric(uvo::ITracer* tracer, const TelemetryMetric& metric) noexcept {
  uvo::trace::record_handle_t handle;
  auto stream = uvo::trace::begin_record(handle, tracer, uvo::kTraceInfo);
  if (!stream) return;
  stream->write_cstr("Report metric: ");
  RecordTarget target(*stream);
  for (const uvo::types::property_entry_t& property : metric.GetEvent().properties) {
    target.append("\n", 1);
    uvo::types::append_property(target, property);
  }
  stream->commit();
}

bool SameEvent(const TelemetryEvent& a, const TelemetryEvent& b) noexcept {
  return a.cert_algo_nid == b.cert_algo_nid && a.auth_scheme.view() == b.auth_scheme.view() &&
         a.negotiate_type == b.negotiate_type;
}

}  // namespace

// The timer's runnable. It holds a plain link to the aggregator, which the aggregator cuts when
// it goes, under the runnable's own lock, which Run holds while the heartbeat runs: a host that
// releases the runnable late, or runs it once more after Stop, reaches nothing.
class HeartbeatRunnable final : public uvo::Object<uvo::IRunnable> {
 public:
  explicit HeartbeatRunnable(StatisticsAgregator* agregator) noexcept : Object(0), agregator_(agregator) {}

  uvo::result_t Run() noexcept override {
    std::lock_guard lock(mutex_);
    if (!agregator_) return uvo::eInvalidState;
    try {
      agregator_->Heartbeat();
      return uvo::sOk;
    } catch (...) {
      return uvo::trace_exception_and_get_result(agregator_->GetTracer(), "Run");
    }
  }

  void Detach() noexcept {
    std::lock_guard lock(mutex_);
    agregator_ = nullptr;
  }

 private:
  std::mutex mutex_;
  StatisticsAgregator* agregator_;
};

namespace {

// Cuts a replaced runnable off once the aggregator's lock is released (its Run may be waiting
// for that lock).
struct DetachOnExit {
  uvo::ref_ptr<HeartbeatRunnable> runnable;
  ~DetachOnExit() {
    if (runnable) runnable->Detach();
  }
};

}  // namespace

std::shared_ptr<StatisticsAgregator> StatisticsAgregator::Create(std::uint64_t settings, uvo::ITracer* tracer,
                                                                 uvo::ref_ptr<ITimerService> timer,
                                                                 uvo::optional_ptr<ITelemetrySink> sink,
                                                                 uvo::ref_ptr<IErrorStatistics> error_statistics) {
  return std::make_shared<StatisticsAgregator>(Key(), settings, tracer, std::move(timer), std::move(sink),
                                               std::move(error_statistics));
}

StatisticsAgregator::StatisticsAgregator(Key, std::uint64_t settings, uvo::ITracer* tracer,
                                         uvo::ref_ptr<ITimerService> timer, uvo::optional_ptr<ITelemetrySink> sink,
                                         uvo::ref_ptr<IErrorStatistics> error_statistics)
    : TracerProvider(tracer),
      settings_(StatisticsSettings::Unpack(settings)),
      sink_(std::move(sink)),
      error_statistics_(std::move(error_statistics)),
      timer_(std::move(timer)),
      lock_(kFile, kLineLockInit, kLineLock) {}

StatisticsAgregator::~StatisticsAgregator() {
  // Stop does not return while a Run is executing; a host that runs the runnable anyway after
  // that waits for the cut and then finds nothing.
  repeated_timer_.reset();
  if (runnable_) runnable_->Detach();
}

void StatisticsAgregator::ReportHeatbeat(TelemetryEvent&& event) {
  if (!settings_.send_heartbeat || !HasSink()) {
    uvo::trace::write(GetTracer(), uvo::kTraceInfo, "Heartbeat send disabled");
    return;
  }
  DetachOnExit replaced;
  helpers::WriteGuard guard(lock_);
  if (!repeated_timer_) {
    replaced.runnable = std::move(runnable_);
    runnable_ = uvo::ref_ptr<HeartbeatRunnable>(new HeartbeatRunnable(this));
    const auto period =
        static_cast<std::uint32_t>(std::uint64_t{settings_.heartbeat_minutes} * kTicksPerMinute / kTicksPerMillisecond);
    repeated_timer_ = std::make_unique<ScopedRepeatedTimer>(timer_.get(), runnable_.get(), period);
  }
  uvo::trace::write(GetTracer(), uvo::kTraceInfo, "Add telemetry event");
  for (TelemetryEvent& entry : events_) {
    if (SameEvent(entry, event)) {
      ++entry.count;
      return;
    }
  }
  events_.push_back(TelemetryEvent{event.cert_algo_nid, std::move(event.auth_scheme), event.negotiate_type, 1});
}

void StatisticsAgregator::Heartbeat() {
  helpers::WriteGuard guard(lock_);
  for (const TelemetryEvent& event : events_) SendMetric(event);
  events_.clear();
}

void StatisticsAgregator::SendMetric(const TelemetryEvent& event) {
  using uvo::types::property_value_t;
  TelemetryMetric metric(kEpaMetricName, kCounterMetricTypeTag);
  metric.SetProperty(kAuthSchemeProperty, property_value_t::make_string(event.auth_scheme.view()), kAuthSchemeTypeId);
  metric.SetProperty(kCertAlgoNidProperty,
                     property_value_t::make_u32(uvo::serialization::kPrimErrno,
                                                static_cast<std::uint32_t>(event.cert_algo_nid)),
                     kCertAlgoNidTypeId);
  metric.SetProperty(kNegotiateTypeProperty,
                     property_value_t::make_u32(uvo::serialization::kPrimErrno,
                                                static_cast<std::uint32_t>(event.negotiate_type)),
                     kNegotiateTypeTypeId);
  metric.Add(event.count);
  TraceMetric(GetTracer(), metric);
  sink_->Send(&metric);
}

void StatisticsAgregator::ReportError(traffic_monitor::IConnectionInfoEx* connection) {
  if (!settings_.send_errors) {
    uvo::trace::write(GetTracer(), uvo::kTraceInfo, "Send errors disabled");
    return;
  }
  // Outside a handler there is nothing to report (a bare rethrow would end the process).
  if (!std::current_exception()) return;
  try {
    throw;
  } catch (const uvo::exception& e) {
    uvo::trace::write(GetTracer(), uvo::kTraceInfo, "Report error: ", e.what());
    if (HasSink()) sink_->OnErrorReport();
    const uvo::types::string_t* value = connection->GetRemoteName(&kStatisticsValueKey);
    error_statistics_->Report(connection, protocollers::http::pipeline::kErrorStatisticsKind, value, 0, e.result(),
                              e.file(), e.line(), 0);
  }
}

}  // namespace traffic_processing::statistics
