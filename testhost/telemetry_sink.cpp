/*
 * Counts error-report calls and keeps a deep copy of each metric sent, with property values turned
 * into text. Send builds its copy without the mutex, which guards the shared list and counter, and
 * metrics() returns a copy of that list. sends() is the list's size, so Clear() resets it and a
 * Send that threw is not counted.
 */
#include "testhost/telemetry_sink.h"

#include "component/statistics/telemetry_metric.h"
#include "component/uvo/types/property_list.h"

namespace testhost {

std::vector<TelemetrySinkImpl::Metric> TelemetrySinkImpl::metrics() const {
  std::lock_guard lock(mutex_);
  return metrics_;
}

std::size_t TelemetrySinkImpl::sends() const {
  std::lock_guard lock(mutex_);
  return metrics_.size();
}

int TelemetrySinkImpl::error_report_calls() const {
  std::lock_guard lock(mutex_);
  return error_report_calls_;
}

void TelemetrySinkImpl::Clear() {
  std::lock_guard lock(mutex_);
  metrics_.clear();
  error_report_calls_ = 0;
}

uvo::result_t TelemetrySinkImpl::OnErrorReport() noexcept {
  std::lock_guard lock(mutex_);
  ++error_report_calls_;
  return uvo::sOk;
}

uvo::result_t TelemetrySinkImpl::Send(const traffic_processing::statistics::TelemetryMetric* metric) noexcept {
  try {
    Metric copy{std::string(metric->name.view()), metric->type_tag, metric->Get(), metric->last_sample, {}};
    for (const uvo::types::property_entry_t& p : metric->properties) {
      uvo::types::string_t value;
      uvo::types::append_property_value(value, p.value);
      copy.properties.push_back({std::string(p.name_view()), p.value.type_code, p.type_id, std::string(value.view())});
    }
    // The copy is complete by now, so an exception while formatting a property leaves no partial
    // metric behind.
    std::lock_guard lock(mutex_);
    metrics_.push_back(std::move(copy));
    return uvo::sOk;
  } catch (...) {
    return uvo::eOutOfMemory;
  }
}

}  // namespace testhost
